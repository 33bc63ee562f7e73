// The queue of first masters on its own: a store of songs, the runtime's manual doubles, and the render unit
// played by the test (a started master makes the song busy until the test ends it).

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/one_shot.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/render/first_master_queue.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

// A source read the test answers: a clip, none (no source), an error (set in `failure` before the
// answer), or nothing at all (cancelled).
Task<Float32AudioClipPtr> heldRead(std::shared_ptr<OneShot<Float32AudioClipPtr>> answer,
                                   std::shared_ptr<std::exception_ptr> failure) {
    auto waiting = answer->wait();
    const std::optional<Float32AudioClipPtr> read = co_await waiting;
    if (!read) throw CancellationError();
    if (*failure) std::rethrow_exception(std::exchange(*failure, nullptr));
    co_return *read;
}

class FirstMasters : public ::testing::Test {
public:
    FirstMasters() {
        std::vector<MasterTrack> tracks;
        for (const char* name : {"One", "Two", "Three"}) {
            MasterTrack track = test::makeTrack(name);
            track.stage = RenderStage::idle;
            track.hasOriginalAudio = true;
            track.hasMasteredAudio = false;
            ids.push_back(track.id);
            store.originalClips[track.id] = test::sineClip();
            tracks.push_back(std::move(track));
        }
        store.library.setInitial(std::move(tracks));
        queue = std::make_unique<FirstMasterQueue>(
            FirstMasterQueue::Dependencies{
                .store = store,
                .runtime = harness.runtime(),
                .isForegroundWorkRunning = [this] { return running.has_value(); },
                .isExportActive = [this] { return exporting; },
                .isQuitting = [this] { return quitting; },
                .isImportUnderWay = [this] { return importing; },
                .readSource =
                    [this](Uuid id) {
                        reads.push_back(id);
                        readAnswer = std::make_shared<OneShot<Float32AudioClipPtr>>(harness.executor());
                        return heldRead(readAnswer, readFailure);
                    },
            },
            FirstMasterQueue::Events{
                .masterSong =
                    [this](const Uuid& id, Float32AudioClipPtr source) {
                        ASSERT_TRUE(source);
                        started.push_back(name(id));
                        running = id;
                        setStage(id, RenderStage::mastering);
                    },
                .sourceUnreadable = [this](const Uuid& id,
                                           std::exception_ptr) { unreadable.push_back(name(id)); },
                .failed = [this](const Uuid& id) { failed.push_back(name(id)); },
            });
    }
    ~FirstMasters() override {
        queue.reset();
        harness.discardAll();
    }

    std::string name(const Uuid& id) const { return store.library.find(id)->name; }
    const MasterTrack& track(const Uuid& id) const { return *store.library.find(id); }
    void setStage(const Uuid& id, RenderStage stage) {
        store.library.update(id, [&](MasterTrack& track) { track.stage = stage; });
    }
    // The running master ends as the render unit ends it, and tells the queue.
    void finishRunning(RenderStage outcome = RenderStage::ready) {
        ASSERT_TRUE(running);
        store.library.update(*running, [&](MasterTrack& track) {
            track.stage = outcome;
            track.hasMasteredAudio = outcome == RenderStage::ready;
        });
        running.reset();
        queue->advance();
        harness.runUntilIdle();
    }
    void enqueueAll() {
        for (const Uuid& id : ids) queue->enqueue(id);
        harness.runUntilIdle();
    }

    RuntimeHarness harness;
    StudioStore store;
    std::vector<Uuid> ids;
    std::unique_ptr<FirstMasterQueue> queue;
    std::optional<Uuid> running;
    bool exporting = false;
    bool quitting = false;
    bool importing = false;
    std::vector<std::string> started;
    std::vector<std::string> unreadable;
    std::vector<std::string> failed;
    std::vector<Uuid> reads;
    std::shared_ptr<OneShot<Float32AudioClipPtr>> readAnswer;
    std::shared_ptr<std::exception_ptr> readFailure = std::make_shared<std::exception_ptr>();
    // Answers the read in flight with an error.
    void failRead() {
        *readFailure = std::make_exception_ptr(Error("SndFile", 1, "Not a WAV file."));
        readAnswer->resolve(Float32AudioClipPtr());
    }
};

TEST_F(FirstMasters, EachSongInTurnOneAtATimeTheSelectedOneFirst) {
    store.selectedTrackID.setInitial(ids[2]);
    importing = true;  // the batch is still landing: nothing starts before the song it selects is known
    enqueueAll();
    EXPECT_TRUE(started.empty());
    importing = false;
    queue->advance();
    EXPECT_EQ(started, (std::vector<std::string>{"Three"}));
    queue->advance();  // a second call while one runs starts nothing
    EXPECT_EQ(started.size(), 1u);
    // The user chooses One meanwhile: it goes next, whatever came first.
    store.selectedTrackID = ids[0];
    finishRunning();
    EXPECT_EQ(started, (std::vector<std::string>{"Three", "One"}));
    finishRunning(RenderStage::failed);  // a failure ends its turn; the next one goes on
    EXPECT_EQ(started, (std::vector<std::string>{"Three", "One", "Two"}));
    finishRunning();
    EXPECT_TRUE(queue->waiting().empty());
    EXPECT_EQ(store.selectedTrackID.get(), ids[0]);  // the queue never chose a song
}

struct HoldCase {
    const char* name;
    bool FirstMasters::*hold;
};

void PrintTo(const HoldCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstMastersHeld : public FirstMasters, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(FirstMastersHeld, NothingStartsUntilTheHoldEnds) {
    this->*GetParam().hold = true;
    enqueueAll();
    EXPECT_TRUE(started.empty());
    this->*GetParam().hold = false;
    queue->advance();
    EXPECT_EQ(started, (std::vector<std::string>{"One"}));
}

INSTANTIATE_TEST_SUITE_P(, FirstMastersHeld,
                         ::testing::Values(HoldCase{"anExport", &FirstMasters::exporting},
                                           HoldCase{"anImport", &FirstMasters::importing}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirstMasters, AQuitStartsNothingMore) {
    running = ids[2];
    enqueueAll();
    quitting = true;
    running.reset();
    queue->advance();
    EXPECT_TRUE(started.empty());
}

TEST_F(FirstMasters, SongsNoLongerWaitingLeaveTheQueue) {
    running = ids[2];
    enqueueAll();
    // Before their turn: One was removed, Two chosen and mastered by the user, Three failed.
    store.library.remove(ids[0]);
    setStage(ids[1], RenderStage::mastering);
    setStage(ids[2], RenderStage::failed);
    running.reset();
    queue->advance();
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(queue->waiting().empty());
}

TEST_F(FirstMasters, ASourceLetGoIsReadBackFirstAndHoldsTheQueueMeanwhile) {
    store.originalClips.clear();
    running = ids[2];
    queue->enqueue(ids[0]);
    queue->enqueue(ids[1]);
    running.reset();
    queue->advance();
    harness.runUntilIdle();
    ASSERT_EQ(reads, std::vector<Uuid>{ids[0]});
    EXPECT_EQ(queue->loading(), ids[0]);
    EXPECT_TRUE(queue->isPending());
    queue->advance();  // nothing else starts while it is read
    harness.runUntilIdle();
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_TRUE(started.empty());

    readAnswer->resolve(test::sineClip());
    harness.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"One"}));

    // Two has no source left: it failed, says why, and the queue is free again.
    finishRunning();
    ASSERT_EQ(reads.size(), 2u);
    readAnswer->resolve(Float32AudioClipPtr());
    harness.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"One"}));
    EXPECT_FALSE(queue->loading());
    EXPECT_FALSE(queue->isPending());
    EXPECT_EQ(track(ids[1]).stage, RenderStage::failed);
    EXPECT_EQ(track(ids[1]).lastRenderNote, "error.selectedSongUnavailable");
    EXPECT_EQ(failed, std::vector<std::string>{"Two"});
}

// A song told it would be mastered in its turn whose source cannot be read back is failed with the reason
// its row and the inspector show, as a failed first master is; the next song goes on, and nothing takes the
// failed one up again by itself.
struct ReadBackCase {
    const char* name;
    std::function<void(FirstMasters&)> answer;
    const char* note;
    bool toldUnreadable;  // the read's error goes to the diagnostics
};

void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstMasterReadBack : public FirstMasters, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(FirstMasterReadBack, ASourceThatCannotBeReadFailsTheSongWithItsReason) {
    const ReadBackCase& c = GetParam();
    store.originalClips.erase(ids[0]);
    queue->enqueue(ids[0]);
    queue->enqueue(ids[1]);
    harness.runUntilIdle();
    ASSERT_EQ(reads, std::vector<Uuid>{ids[0]});
    c.answer(*this);
    harness.runUntilIdle();
    EXPECT_EQ(track(ids[0]).stage, RenderStage::failed);
    EXPECT_EQ(track(ids[0]).progress, 0);
    EXPECT_EQ(track(ids[0]).lastRenderNote, c.note);
    EXPECT_EQ(failed, std::vector<std::string>{"One"});
    EXPECT_EQ(unreadable, c.toldUnreadable ? std::vector<std::string>{"One"} : std::vector<std::string>{});
    EXPECT_EQ(started, std::vector<std::string>{"Two"});  // the next one goes on
    finishRunning();
    queue->enqueue(ids[2]);  // a later turn of the queue leaves the failed song alone
    finishRunning();
    EXPECT_EQ(started, (std::vector<std::string>{"Two", "Three"}));
    EXPECT_EQ(reads.size(), 1u);
    EXPECT_EQ(track(ids[0]).stage, RenderStage::failed);
}

INSTANTIATE_TEST_SUITE_P(
    , FirstMasterReadBack,
    ::testing::Values(
        ReadBackCase{"gone", [](FirstMasters& t) { t.readAnswer->resolve(Float32AudioClipPtr()); },
                     "error.selectedSongUnavailable", false},
        ReadBackCase{"unreadable", [](FirstMasters& t) { t.failRead(); }, "error.selectedSongUnreadable",
                     true},
        ReadBackCase{"cutShort",
                     [](FirstMasters& t) { t.readAnswer->resolve(test::sineClip(1.0, 0.5, 1000.0, false)); },
                     "error.selectedSongUnreadable", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The user acts first, while the source is read back: the song removed, or chosen and mastered by the
// user's own request. What the read then finds changes nothing of theirs.
TEST_F(FirstMasters, AReadThatFailsAfterTheUserActedMarksNothing) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "chosen and mastering");
        const Uuid id = ids[removed ? 0 : 1];
        store.originalClips.erase(id);
        queue->enqueue(id);
        harness.runUntilIdle();
        ASSERT_EQ(queue->loading(), id);
        if (removed) {
            store.library.remove(id);
        } else {
            running = id;
            setStage(id, RenderStage::mastering);
        }
        failRead();
        harness.runUntilIdle();
        EXPECT_FALSE(queue->loading());
        EXPECT_TRUE(failed.empty());
        if (!removed) {
            EXPECT_EQ(track(id).stage, RenderStage::mastering);
            finishRunning();
            EXPECT_EQ(track(id).stage, RenderStage::ready);
        }
        EXPECT_TRUE(started.empty());
    }
}

// At launch: a song left waiting by the last session whose source is gone is failed at once with the
// reason (no read is tried); the others wait as before.
TEST_F(FirstMasters, ASongLeftWaitingWithoutItsSourceFailsAtLaunch) {
    for (const Uuid& id : ids)
        store.library.update(id, [](MasterTrack& track) { track.firstMasterPending = true; });
    store.library.update(ids[1], [](MasterTrack& track) { track.hasOriginalAudio = false; });
    queue->requeueSongsLeftWaiting();
    EXPECT_EQ(track(ids[1]).stage, RenderStage::failed);
    EXPECT_EQ(track(ids[1]).lastRenderNote, "error.selectedSongUnavailable");
    EXPECT_EQ(failed, std::vector<std::string>{"Two"});
    EXPECT_EQ(queue->waiting(), (std::deque<Uuid>{ids[0], ids[2]}));
    queue->advance();
    finishRunning();
    EXPECT_EQ(started, (std::vector<std::string>{"One", "Three"}));
    EXPECT_TRUE(reads.empty());
}

TEST_F(FirstMasters, ARenderTheUserStartedDuringTheReadGoesFirst) {
    store.originalClips.erase(ids[0]);
    queue->enqueue(ids[0]);
    harness.runUntilIdle();
    ASSERT_EQ(reads.size(), 1u);
    running = ids[1];  // the user chose Two, which is being mastered now
    setStage(ids[1], RenderStage::mastering);
    readAnswer->resolve(test::sineClip());
    harness.runUntilIdle();
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(queue->waiting().front(), ids[0]);
    finishRunning();  // then One goes on: its source is read again
    harness.runUntilIdle();
    ASSERT_EQ(reads.size(), 2u);
    readAnswer->resolve(test::sineClip());
    harness.runUntilIdle();
    EXPECT_EQ(started, (std::vector<std::string>{"One"}));
}

}  // namespace
}  // namespace zantoro
