// The library's master file store on its own: a store of tracks, the runtime's manual doubles and a file
// write the test answers. Each case asks for a master's file, lets the user act while it is written, and
// checks what was recorded on the track and what was told.

#include "studio/render/rendered_master_store.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/runtime_harness.h"
#include "studio/library/library_snapshot.h"
#include "studio/support/fake_master_files.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

enum class Act { nothing, switchedVersion, removedSong, writeFailed, quit };

struct Case {
    const char* name;
    Act act;
    std::optional<MasterStoreOutcome> outcome;  // none: no answer (the studio quit)
    bool recorded;                              // the version's file is on the track's reference
    bool current;                               // ... as its current master, resident
    bool removalTold;                           // the file was handed to the removal's cleanup
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class RenderedMasterStoreTest : public ::testing::TestWithParam<Case> {
protected:
    RenderedMasterStoreTest() {
        MasterTrack song = test::makeTrack("Night Drive");
        song.options.dynamics = DynamicsStyle::moreDynamic;
        songID = song.id;
        store.library.setInitial({song});
        store.selectedTrackID.setInitial(songID);
        store.options.setInitial(song.options);
        store.audioReferences[songID] = PersistedAudioReference{};
        masters = test::makeRenderedMasterStore(
            harness.runtime(), store, queue, files,
            RenderedMasterStore::Events{
                .versionAudioChanged = [this](const Uuid&,
                                              DynamicsStyle version) { changed.push_back(version); },
                .masterRecorded = [this](const Uuid&, DynamicsStyle,
                                         bool current) { recordedAsCurrent.push_back(current); },
                .writtenAfterRemoval = [this](const Uuid& id) { removals.push_back(id); },
            },
            [this](std::string_view line) { diagnostics.emplace_back(line); });
    }

    RuntimeHarness harness;
    StudioStore store;
    SerialWorkQueue queue{harness.runtime().pool, WorkPriority::userInitiated, "library audio"};
    std::unique_ptr<RenderedMasterStore> masters;
    Uuid songID;
    // Nothing reaches the disk; a write fails when the test says so.
    test::FakeMasterFiles files;
    std::vector<std::string> diagnostics;
    std::vector<DynamicsStyle> changed;
    std::vector<bool> recordedAsCurrent;
    std::vector<Uuid> removals;
};

TEST_P(RenderedMasterStoreTest, AMasterWrittenWhileTheUserActs) {
    const Case& c = GetParam();
    const Float32AudioClipPtr clip = test::sineClip(1.0, 0.7);
    MasteringOptions rendered = store.options.get();
    rendered.loudness = -9;
    std::optional<MasterStoreOutcome> outcome;
    int asked = 0;
    // The render's rule: current while the song shows the rendered version.
    masters->persistInBackground(
        clip, songID, rendered, std::nullopt,
        [&] {
            ++asked;
            return store.options.get().dynamics == rendered.dynamics;
        },
        [&](MasterStoreOutcome answer) { outcome = answer; });
    EXPECT_TRUE(files.written.empty());  // nothing on the main thread

    switch (c.act) {
        case Act::nothing:
            break;
        case Act::switchedVersion:
            store.options.mutate([](MasteringOptions& o) { o.dynamics = DynamicsStyle::punchier; });
            store.library.update(songID, [&](MasterTrack& t) { t.options = store.options.get(); });
            break;
        case Act::removedSong:
            store.library.remove(songID);
            store.audioReferences.erase(songID);
            break;
        case Act::writeFailed:
            files.fails = true;
            break;
        case Act::quit:
            masters.reset();
            break;
    }
    harness.runAllWork();
    harness.runUntilIdle();

    SCOPED_TRACE(c.name);
    ASSERT_EQ(files.written.size(), 1u);
    EXPECT_EQ(files.written[0], std::filesystem::path("/library/LibraryAudio") /
                              masterAudioFilename(songID, DynamicsStyle::moreDynamic));
    EXPECT_EQ(outcome, c.outcome);
    // "Becomes current" is asked only when a master is recorded, after the write.
    EXPECT_EQ(asked, c.recorded ? 1 : 0);
    EXPECT_EQ(removals.size(), c.removalTold ? 1u : 0u);
    EXPECT_EQ(store.masteredClips.count(songID) > 0, c.current);
    if (c.recorded) {
        EXPECT_EQ(recordedAsCurrent, std::vector<bool>{c.current});
        EXPECT_EQ(changed, std::vector<DynamicsStyle>{DynamicsStyle::moreDynamic});
        const PersistedAudioReference& reference = store.audioReferences.at(songID);
        EXPECT_EQ(reference.masteredVersionFilenames.at(DynamicsStyle::moreDynamic),
                  masterAudioFilename(songID, DynamicsStyle::moreDynamic));
        EXPECT_EQ(reference.lastRenderedVersionOptions.at(DynamicsStyle::moreDynamic), rendered);
        EXPECT_EQ(reference.hasMasteredAudio, c.current);
        // The song shows the master's waveform only while it shows that version.
        EXPECT_EQ(store.library.find(songID)->masteredWaveformValues == clip->waveformValues(), c.current);
    } else {
        EXPECT_TRUE(recordedAsCurrent.empty());
        EXPECT_TRUE(changed.empty());
        if (const MasterTrack* song = store.library.find(songID)) {
            EXPECT_FALSE(song->hasMasteredAudio);
            EXPECT_TRUE(store.audioReferences.at(songID).masteredVersionFilenames.empty());
        }
    }
    EXPECT_EQ(diagnostics.size(), c.act == Act::writeFailed ? 1u : 0u);
}

using O = MasterStoreOutcome;
INSTANTIATE_TEST_SUITE_P(
    Acts, RenderedMasterStoreTest,
    ::testing::Values(Case{"nothing", Act::nothing, O::storedAsCurrent, true, true, false},
                      // The user chose another version while the file was written: it is kept as its
                      // version's file, and the song shows the version the user chose.
                      Case{"switched version", Act::switchedVersion, O::stored, true, false, false},
                      // Nothing of it stays in memory; the file goes with the song's others.
                      Case{"removed song", Act::removedSong, O::trackRemoved, false, false, true},
                      Case{"write failed", Act::writeFailed, O::failed, false, false, false},
                      // The store went (the studio quit) before the answer: nothing is recorded or told.
                      Case{"quit", Act::quit, std::nullopt, false, false, false}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The synchronous store (a restore's or a test's) records at once, and a failed write changes nothing.
TEST_F(RenderedMasterStoreTest, TheSynchronousStoreRecordsAtOnceOrNotAtAll) {
    MasteringOptions punchy = store.options.get();
    punchy.dynamics = DynamicsStyle::punchier;
    files.fails = true;
    EXPECT_FALSE(masters->persist(test::sineClip(), songID, punchy, std::nullopt, false));
    EXPECT_TRUE(store.audioReferences.at(songID).masteredVersionFilenames.empty());
    EXPECT_TRUE(recordedAsCurrent.empty());
    files.fails = false;
    EXPECT_TRUE(masters->persist(test::sineClip(), songID, punchy, std::nullopt, false));
    EXPECT_EQ(store.audioReferences.at(songID).masteredVersionFilenames.at(DynamicsStyle::punchier),
              masterAudioFilename(songID, DynamicsStyle::punchier));
    EXPECT_EQ(recordedAsCurrent, std::vector<bool>{false});
    EXPECT_FALSE(store.library.find(songID)->hasMasteredAudio);  // it shows another version
}

}  // namespace
}  // namespace zantoro
