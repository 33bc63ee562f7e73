#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/serial_work_queue.h"
#include "studio/support/import_fixture.h"

namespace zantoro::test {
namespace {

class Import : public ImportFixture {
protected:
    // Runs the reads of sources and preview windows (and what they hand on) until none is left.
    void runSourceReads() {
        for (bool ran = true; ran;) {
            ran = false;
            for (const char* label :
                 {"whole track", "preview source window", "preview master window", "first master source"})
                while (harness.pool().runNextLabelled(label)) {
                    ran = true;
                    harness.runUntilIdle();
                }
        }
    }
    long foregroundRenders() const {
        return std::count_if(service.renders.begin(), service.renders.end(),
                             [](const auto& render) { return !render->background; });
    }
};

PersistedLibraryManifest savedManifest(const StudioFolders& folders) {
    return PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
}

TEST_F(Import, OpenDialogImportsSelectsSavesAnnouncesAndMastersTheFile) {
    start();
    const auto file = audioFile("Night Drive.flac.wav");
    vm->presentImportPanel(dialogs);
    vm->presentImportPanel(dialogs);  // brings the open dialog forward instead of a second one
    ASSERT_EQ(dialogs.openRequests.size(), 1u);
    EXPECT_EQ(dialogs.raiseCount, 1);
    EXPECT_EQ(dialogs.openRequest().title, "import.addTrack");
    EXPECT_EQ(dialogs.openRequest().filters.back().patterns, std::vector<std::string>{"*"});
    EXPECT_TRUE(vm->imports().isImportPanelShowing());

    dialogs.answerOpen(file);
    EXPECT_FALSE(vm->imports().isImportPanelShowing());
    // Decoding and the source write wait on the audio queue; nothing is listed before they are done.
    EXPECT_TRUE(vm->store().library.get().empty());
    EXPECT_EQ(vm->imports().importsInProgress(), 1);
    runAudioQueue();

    ASSERT_EQ(vm->store().library.get().size(), 1u);
    const MasterTrack& added = vm->store().library.get().front();
    EXPECT_EQ(vm->store().selectedTrackID.get(), added.id);
    EXPECT_EQ(added.name, "Night Drive.flac");
    EXPECT_EQ(added.fileTypeLabel, "WAV");
    EXPECT_NEAR(added.duration, 1.0, 1e-6);
    EXPECT_EQ(added.subtitle, "track.importedJustNow");
    EXPECT_TRUE(added.hasOriginalAudio);
    EXPECT_FALSE(added.hasMasteredAudio);
    EXPECT_EQ(added.masterVersionOptions.size(), 1u);
    EXPECT_EQ(added.waveformValues, vm->store().originalClips.at(added.id)->waveformValues());
    EXPECT_FALSE(added.waveformValues.empty());
    EXPECT_FALSE(added.fileSize.empty());
    EXPECT_EQ(vm->store().previewSource.get(), PreviewSource::mastered);
    EXPECT_FALSE(vm->store().loudnessMatchEnabled.get());
    EXPECT_EQ(bannerText(), "banner.importedMasteringNow");
    EXPECT_EQ(vm->store().banner.get()->systemImage, "music.note.list");

    // Saved with its source, and the render started at once with the queued state.
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (added.id.text() + "-source.float32.wav")));
    const auto manifest = savedManifest(folders);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    EXPECT_EQ(manifest.tracks[0].id, added.id);
    ASSERT_EQ(service.renders.size(), 1u);
    EXPECT_EQ(service.last().source, vm->store().originalClips.at(added.id));
    EXPECT_EQ(added.stage, RenderStage::uploading);
    EXPECT_DOUBLE_EQ(added.progress, 0.04);
    EXPECT_EQ(vm->store().foregroundMasterVersionRequests.get().count(added.id), 1u);
}

TEST_F(Import, CancelledDialogImportsNothingAndCanBeOpenedAgain) {
    start();
    vm->presentImportPanel(dialogs);
    dialogs.answerOpen(std::nullopt);
    runAudioQueue();
    EXPECT_FALSE(vm->imports().isImportPanelShowing());
    EXPECT_TRUE(vm->store().library.get().empty());
    vm->presentImportPanel(dialogs);
    EXPECT_EQ(dialogs.openRequests.size(), 2u);
}

TEST_F(Import, BrokenFileShowsTheImportAlertAndChangesNothing) {
    auto existing = makeTrack("Kept");
    writeManifest(folders.manifest(), storedManifest({storedTrack(existing.id, "Kept")}, existing.id));
    writeClipFile(*sineClip(), folders.audio() / (existing.id.text() + "-source.float32.wav"));
    start();
    const std::string manifestBefore = fileText(folders.manifest());
    const auto filesBefore = audioFiles();

    const auto broken = folders.root.path() / "broken.wav";
    touchFile(broken, "RIFF\x10\0\0\0WAVEnot really audio");
    vm->importAudio(broken);
    runAudioQueue();

    EXPECT_EQ(alertTitle(), "error.importFailed.title");
    EXPECT_FALSE(vm->store().presentedError.get()->message.empty());
    ASSERT_EQ(vm->store().library.get().size(), 1u);
    EXPECT_EQ(vm->store().selectedTrackID.get(), existing.id);
    EXPECT_EQ(vm->imports().importsInProgress(), 0);
    EXPECT_TRUE(service.renders.empty());
    EXPECT_EQ(fileText(folders.manifest()), manifestBefore);
    EXPECT_EQ(audioFiles(), filesBefore);
}

TEST_F(Import, SourceThatCannotBeSavedIsNotAnnouncedAndTheUserIsToldWhy) {
    start();
    const auto file = audioFile("Unsaved.wav");
    // The audio folder cannot be created: a file stands where it belongs.
    const auto audioFolder = folders.root.path() / "Zantoro" / "LibraryAudio";
    std::filesystem::remove_all(audioFolder);
    touchFile(audioFolder);
    vm->importAudio(file);
    runAudioQueue();

    ASSERT_EQ(vm->store().library.get().size(), 1u);
    const Uuid id = vm->store().library.get().front().id;
    EXPECT_NE(bannerText(), "banner.importedMasteringNow");
    EXPECT_EQ(alertTitle(), "error.librarySaveFailed.title");
    EXPECT_NE(vm->store().presentedError.get()->message.find("Unsaved"), std::string::npos);
    // The only copy stays in memory, and the song is still mastered.
    EXPECT_TRUE(vm->store().originalClips.count(id));
    EXPECT_EQ(service.renders.size(), 1u);

    // Its mastering fails too (same disk): the user still reads first that the song is not saved, and the
    // failure follows once that alert is dismissed.
    const std::string unsaved = vm->store().presentedError.get()->message;
    service.last().promise.set_exception(
        std::make_exception_ptr(Error("Zantoro.MasteringEngine", 3, "Unable to create the job folder.")));
    deliverResults();
    EXPECT_EQ(alertTitle(), "error.librarySaveFailed.title");
    EXPECT_EQ(vm->store().presentedError.get()->message, unsaved);
    vm->store().presentedError = std::nullopt;
    EXPECT_EQ(alertTitle(), "error.localMasteringFailed.title");
    EXPECT_EQ(vm->store().presentedError.get()->message, "Unable to create the job folder.");
    vm->store().presentedError = std::nullopt;
    EXPECT_FALSE(vm->store().presentedError.get());
}

TEST_F(Import, DropImportsTheFirstItemThatNamesAFile) {
    start();
    const auto first = audioFile("First.wav");
    const auto second = audioFile("Second.wav");
    EXPECT_TRUE(vm->handleDrop(
        {DroppedItem::other(), DroppedItem::localFile(first), DroppedItem::localFile(second)}));
    runAudioQueue();
    ASSERT_EQ(vm->store().library.get().size(), 1u);
    EXPECT_EQ(vm->store().library.get().front().name, "First");
}

TEST_F(Import, DropWithoutFileItemIsNotTaken) {
    start();
    EXPECT_FALSE(vm->handleDrop({DroppedItem::other()}));
    EXPECT_FALSE(vm->handleDrop({}));
    EXPECT_FALSE(vm->store().presentedError.get());
}

TEST_F(Import, DroppedWebAddressIsRefusedAndNeverDecoded) {
    start();
    for (const std::string text :
         {"https://example.com/song.wav", "http://192.168.1.2/a.flac", "ftp://host/x.wav", "not a url at all",
          "file://otherhost/home/me/a.wav"}) {
        SCOPED_TRACE(text);
        vm->store().presentedError = std::nullopt;
        EXPECT_TRUE(vm->handleDrop({DroppedItem::url(text)}));
        EXPECT_EQ(alertTitle(), "error.dropFailed.title");
        EXPECT_EQ(vm->store().presentedError.get()->message, "Could not read a file URL from the drop item.");
        EXPECT_EQ(harness.pool().pendingCount(), 0u);  // no decode was started
    }
    EXPECT_TRUE(vm->store().library.get().empty());
}

struct DroppedURLCase {
    std::string name;
    std::string text;
    std::optional<std::string> path;  // none: refused
};

// CTest lists each case with its printed parameter: the case's name, not its bytes.
void PrintTo(const DroppedURLCase& c, std::ostream* os) {
    *os << c.name;
}

class DroppedURL : public ::testing::TestWithParam<DroppedURLCase> {};

TEST_P(DroppedURL, OnlyLocalFilesAreAccepted) {
    const auto& c = GetParam();
    if (c.path) {
        EXPECT_EQ(localFileOfDroppedItem(DroppedItem::url(c.text)), std::filesystem::path(*c.path));
    } else {
        EXPECT_THROW(localFileOfDroppedItem(DroppedItem::url(c.text)), Error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drops, DroppedURL,
    ::testing::Values(DroppedURLCase{"FileURL", "file:///home/me/Mix%20v2.wav", "/home/me/Mix v2.wav"},
                      DroppedURLCase{"Localhost", "file://localhost/tmp/a.flac", "/tmp/a.flac"},
                      DroppedURLCase{"UriListLine", "file:///tmp/a.wav\r\n", "/tmp/a.wav"},
                      DroppedURLCase{"UpperScheme", "FILE:///tmp/a.wav", "/tmp/a.wav"},
                      DroppedURLCase{"AbsolutePath", "/tmp/b.wav", "/tmp/b.wav"},
                      DroppedURLCase{"Https", "https://example.com/a.wav", std::nullopt},
                      DroppedURLCase{"Smb", "smb://nas/share/a.wav", std::nullopt},
                      DroppedURLCase{"RemoteHost", "file://nas/a.wav", std::nullopt},
                      DroppedURLCase{"RelativePath", "a.wav", std::nullopt},
                      DroppedURLCase{"BadEscape", "file:///tmp/a%zz.wav", std::nullopt},
                      DroppedURLCase{"EscapedNul", "file:///tmp/a%00.wav", std::nullopt},
                      DroppedURLCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(DroppedFile, LocalPathSurvivesItsURL) {
    for (const std::string path : {"/m/100% mix #2?.wav", "/m/Café ünïcode.flac", "/m/a b/c.wav"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(localFileOfDroppedItem(DroppedItem::localFile(path)), std::filesystem::path(path));
    }
}

TEST(SerialWorkQueue, RunsOneJobAtATimeInOrderEvenAfterAFailure) {
    ManualWorkerPool pool;
    std::vector<int> ran;
    {
        SerialWorkQueue queue(pool, WorkPriority::userInitiated, "io");
        queue.submit([&] { ran.push_back(1); });
        queue.submit([&] {
            ran.push_back(2);
            throw std::runtime_error("disk full");
        });
        queue.submit([&] { ran.push_back(3); });
        EXPECT_EQ(pool.pendingCount(), 1u);  // the next job is handed out only when one ends
        while (pool.runNext()) EXPECT_LE(pool.pendingCount(), 1u);
        EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
        queue.submit([&] { ran.push_back(4); });
        queue.submit([&] { ran.push_back(5); });
    }
    // Jobs still waiting when the queue goes are dropped; the one handed out still runs.
    pool.runAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ImportNames, NameLabelAndSeedComeFromTheFileName) {
    EXPECT_EQ(importedTrackName("/m/Song.final.aiff"), "Song.final");
    EXPECT_EQ(importedFileTypeLabel("/m/Song.final.aiff"), "AIFF");
    EXPECT_EQ(importedTrackName("/m/README"), "README");
    EXPECT_EQ(importedFileTypeLabel("/m/README"), "");
    EXPECT_EQ(importedTrackName("/m/.hidden"), ".hidden");
    EXPECT_EQ(importedWaveformSeed("Song"), importedWaveformSeed("Song"));
    EXPECT_NE(importedWaveformSeed("Song"), importedWaveformSeed("Song 2"));
    EXPECT_GE(importedWaveformSeed("anything"), 0);
}

TEST_F(Import, ImportsQueuedTogetherArriveInOrderAndTheLastIsSelected) {
    start();
    int libraryChanges = 0;
    vm->observeChanges([&](StudioChange change) { libraryChanges += change == StudioChange::library; });
    vm->importAudio(audioFile("One.wav"));
    vm->importAudio(audioFile("Two.wav"));
    EXPECT_EQ(vm->imports().importsInProgress(), 2);
    EXPECT_EQ(libraryChanges, 2);  // views learn that imports are under way
    runAudioQueue();
    ASSERT_EQ(vm->store().library.get().size(), 2u);
    EXPECT_EQ(vm->store().library.get()[0].name, "Two");
    EXPECT_EQ(vm->store().library.get()[1].name, "One");
    EXPECT_EQ(vm->store().selectedTrackID.get(), vm->store().library.get()[0].id);
    // One landed after Two began, the newer wish: it is listed, and mastered when chosen.
    ASSERT_EQ(service.renders.size(), 1u);
    EXPECT_EQ(service.renders[0]->source, vm->store().originalClips.at(vm->store().library.get()[0].id));
    EXPECT_EQ(vm->store().library.get()[1].stage, RenderStage::idle);
    EXPECT_EQ(vm->imports().importsInProgress(), 0);
}

// Three songs opened together: the last one takes the selection and is mastered at once; the others follow
// one at a time in the order they came, without a click, their sources read back from the library once the
// selection let them go. The selection stays where the newest action put it.
TEST_F(Import, SongsImportedTogetherAreEachMasteredInTurn) {
    using namespace std::chrono_literals;
    start();
    for (const char* name : {"One.wav", "Two.wav", "Three.wav"}) vm->importAudio(audioFile(name));
    runAudioQueue();
    ASSERT_EQ(vm->store().library.get().size(), 3u);
    const Uuid three = vm->store().library.get()[0].id, two = vm->store().library.get()[1].id,
               one = vm->store().library.get()[2].id;
    EXPECT_EQ(vm->store().selectedTrackID.get(), three);
    ASSERT_EQ(service.renders.size(), 1u);
    EXPECT_EQ(track(three).stage, RenderStage::uploading);
    EXPECT_EQ(track(one).stage, RenderStage::idle);
    EXPECT_EQ(bannerText(), "banner.importedMasteringNow");
    harness.advance(1s);  // the selection settled: the other songs' audio is let go
    EXPECT_FALSE(vm->store().originalClips.count(one));

    finishRender();
    EXPECT_EQ(track(three).stage, RenderStage::ready);
    // One's source is read back before its master starts; nothing else starts meanwhile.
    EXPECT_EQ(vm->firstMasters().loading(), one);
    EXPECT_EQ(service.renders.size(), 1u);
    ASSERT_TRUE(harness.pool().runNextLabelled("first master source"));
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 2u);
    EXPECT_EQ(track(one).stage, RenderStage::uploading);
    EXPECT_EQ(track(two).stage, RenderStage::idle);

    finishRender();
    EXPECT_EQ(track(one).stage, RenderStage::ready);
    ASSERT_TRUE(harness.pool().runNextLabelled("first master source"));
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 3u);
    finishRender();
    EXPECT_EQ(track(two).stage, RenderStage::ready);
    EXPECT_TRUE(savedManifest(folders).tracks[1].hasMasteredAudio);
    EXPECT_EQ(vm->store().selectedTrackID.get(), three);
    EXPECT_TRUE(vm->firstMasters().waiting().empty());
}

// The user acts before a queued song's turn: chooses it (it is mastered at once, as a choice masters it,
// and not again by the queue), removes another (it leaves the queue), then quits (nothing more starts).
TEST_F(Import, TheUserActsBeforeAQueuedSongsTurn) {
    using namespace std::chrono_literals;
    start();
    for (const char* name : {"One.wav", "Two.wav", "Three.wav", "Four.wav"}) vm->importAudio(audioFile(name));
    runAudioQueue();
    const Uuid four = vm->store().library.get()[0].id, three = vm->store().library.get()[1].id,
               two = vm->store().library.get()[2].id, one = vm->store().library.get()[3].id;
    ASSERT_EQ(service.renders.size(), 1u);
    vm->selectTrack(two);
    harness.advance(1s);
    ASSERT_EQ(service.renders.size(), 2u);  // Two, chosen: at once, beside Four's
    EXPECT_EQ(track(two).stage, RenderStage::uploading);
    vm->removeTrack(one);
    runAudioQueue();

    service.renders[0]->promise.set_value(ScriptedMasteringService::result());
    deliverResults();
    service.renders[1]->promise.set_value(ScriptedMasteringService::result());
    deliverResults();
    EXPECT_EQ(track(two).stage, RenderStage::ready);
    // Three is next (One is gone, Two was mastered); its source is read back first.
    while (harness.pool().runNextLabelled("first master source")) harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 3u);
    EXPECT_EQ(track(three).stage, RenderStage::uploading);
    EXPECT_TRUE(vm->firstMasters().waiting().empty());
    EXPECT_EQ(vm->store().selectedTrackID.get(), two);

    // A quit while Three renders: nothing else would start after it.
    vm->flushPendingChanges();
    vm->firstMasters().advance();
    EXPECT_EQ(service.renders.size(), 3u);
    (void)four;
}

// Songs promised their first master in turn and still without one when the studio quits (one being
// mastered, one the user chose meanwhile) are mastered in turn after the next launch: the selected one
// first, one at a time, nothing before the launch is over, the selection untouched. What was mastered, and
// what failed, is not rendered again, at that launch or the next.
TEST_F(Import, SongsLeftWaitingAtAQuitAreMasteredInTurnAfterTheNextLaunch) {
    using namespace std::chrono_literals;
    auto relaunch = [&] {
        vm->flushPendingChanges();
        runAudioQueue();
        vm.reset();
        harness.discardAll();
        start();
    };
    auto pendingInTheLibrary = [&] {
        std::set<std::string> names;
        for (const PersistedTrack& stored : savedManifest(folders).tracks)
            if (stored.firstMasterPending.value_or(false)) names.insert(stored.name);
        return names;
    };

    start();
    for (const char* name : {"One.wav", "Two.wav", "Three.wav", "Four.wav", "Five.wav"})
        vm->importAudio(audioFile(name));
    runAudioQueue();
    ASSERT_EQ(vm->store().library.get().size(), 5u);
    const Uuid five = vm->store().library.get()[0].id, four = vm->store().library.get()[1].id,
               three = vm->store().library.get()[2].id, two = vm->store().library.get()[3].id,
               one = vm->store().library.get()[4].id;
    harness.advance(1s);
    finishRender();  // Five, selected by the batch
    ASSERT_TRUE(harness.pool().runNextLabelled("first master source"));
    harness.runUntilIdle();
    finishRender();  // One
    ASSERT_TRUE(harness.pool().runNextLabelled("first master source"));
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 3u);
    service.last().promise.set_exception(
        std::make_exception_ptr(Error("Zantoro.MasteringEngine", 7, "The engine stopped.")));
    deliverResults();  // Two failed
    ASSERT_TRUE(harness.pool().runNextLabelled("first master source"));
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 4u);  // Three renders
    vm->selectTrack(four);                  // chosen: mastered at once, beside Three
    harness.advance(1s);
    runSourceReads();
    ASSERT_EQ(service.renders.size(), 5u);
    ASSERT_TRUE(StudioStore::isBusy(track(three)));
    ASSERT_TRUE(StudioStore::isBusy(track(four)));

    // The quit comes while both render.
    vm->flushPendingChanges();
    runAudioQueue();
    EXPECT_EQ(pendingInTheLibrary(), (std::set<std::string>{"Three", "Four"}));
    const long before = foregroundRenders();
    relaunch();
    EXPECT_EQ(foregroundRenders(), before);  // nothing while the studio is being made
    EXPECT_FALSE(vm->firstMasters().loading());
    EXPECT_EQ(track(four).stage, RenderStage::idle);
    EXPECT_EQ(track(three).stage, RenderStage::idle);
    EXPECT_EQ(track(two).stage, RenderStage::failed);

    harness.runUntilIdle();
    EXPECT_EQ(vm->firstMasters().loading(), four);  // the selected song first
    runSourceReads();
    ASSERT_EQ(foregroundRenders(), before + 1);
    EXPECT_EQ(service.last().source->duration(), track(four).duration);
    EXPECT_TRUE(StudioStore::isBusy(track(four)));
    EXPECT_EQ(track(three).stage, RenderStage::idle);
    finishRender();
    EXPECT_EQ(track(four).stage, RenderStage::ready);
    runSourceReads();
    ASSERT_EQ(foregroundRenders(), before + 2);
    EXPECT_TRUE(StudioStore::isBusy(track(three)));
    finishRender();
    EXPECT_EQ(track(three).stage, RenderStage::ready);
    EXPECT_EQ(vm->store().selectedTrackID.get(), four);
    EXPECT_EQ(track(two).stage, RenderStage::failed);
    EXPECT_TRUE(vm->firstMasters().waiting().empty());

    // Kept: nothing is pending any more, and the launch after renders no first master.
    vm->flushPendingChanges();
    runAudioQueue();
    EXPECT_TRUE(pendingInTheLibrary().empty());
    const long settled = foregroundRenders();
    relaunch();
    harness.advance(1s);
    runSourceReads();
    EXPECT_EQ(foregroundRenders(), settled);
    EXPECT_EQ(track(two).stage, RenderStage::failed);
    for (const Uuid& id : {one, three, four, five}) EXPECT_EQ(track(id).stage, RenderStage::ready);
}

// A song told it would be mastered in its turn, left waiting at a quit, whose source is gone or cannot be
// read at the relaunch: it is marked failed with the reason its row and the inspector show, as a failed
// first master is, and no launch tries it again by itself. The user may act first while the relaunch reads
// the source back: the song removed (nothing of it comes back), or chosen (it stays chosen, and fails).
enum class SourceAtRelaunch { gone, unreadable };
enum class UserFirst { nothing, removesTheSong, choosesTheSong };
struct RelaunchCase {
    const char* name;
    SourceAtRelaunch source;
    UserFirst user;
};

void PrintTo(const RelaunchCase& c, std::ostream* os) {
    *os << c.name;
}

class PromisedFirstMasterAtRelaunch : public Import,
                                      public ::testing::WithParamInterface<RelaunchCase> {
protected:
    void relaunch() {
        vm->flushPendingChanges();
        runAudioQueue();
        vm.reset();
        harness.discardAll();
        start();
    }
    std::set<std::string> pendingInTheLibrary() const {
        std::set<std::string> names;
        for (const PersistedTrack& stored : savedManifest(folders).tracks)
            if (stored.firstMasterPending.value_or(false)) names.insert(stored.name);
        return names;
    }
};

TEST_P(PromisedFirstMasterAtRelaunch, FailsWithItsReasonAndIsNotTriedAgain) {
    using namespace std::chrono_literals;
    const RelaunchCase& c = GetParam();
    start();
    vm->importAudio(audioFile("One.wav"));
    vm->importAudio(audioFile("Two.wav"));
    runAudioQueue();
    ASSERT_EQ(vm->store().library.get().size(), 2u);
    const Uuid two = vm->store().library.get()[0].id, one = vm->store().library.get()[1].id;
    ASSERT_EQ(vm->store().selectedTrackID.get(), two);
    harness.advance(1s);
    finishRender();  // Two; One's turn begins, and the quit comes before its master ends
    vm->flushPendingChanges();
    runAudioQueue();
    vm.reset();
    harness.discardAll();
    ASSERT_EQ(pendingInTheLibrary(), std::set<std::string>{"One"});

    const auto source = folders.audio() / (one.text() + "-source.float32.wav");
    ASSERT_TRUE(std::filesystem::exists(source));
    if (c.source == SourceAtRelaunch::gone)
        std::filesystem::remove(source);
    else
        touchFile(source, "RIFF but no audio");
    const long before = foregroundRenders();
    start();
    if (c.source == SourceAtRelaunch::unreadable) {
        harness.runUntilIdle();
        ASSERT_EQ(vm->firstMasters().loading(), one);  // its source is being read back
    }
    if (c.user == UserFirst::removesTheSong) vm->removeTrack(one);
    if (c.user == UserFirst::choosesTheSong) vm->selectTrack(one);
    harness.advance(1s);
    runSourceReads();
    harness.advance(1s);
    runSourceReads();
    runAudioQueue();

    const std::string reason =
        c.source == SourceAtRelaunch::gone ? "error.selectedSongUnavailable" : "error.selectedSongUnreadable";
    EXPECT_EQ(foregroundRenders(), before);
    EXPECT_FALSE(vm->firstMasters().isPending());
    if (c.user == UserFirst::removesTheSong) {
        EXPECT_FALSE(vm->store().library.contains(one));
    } else {
        EXPECT_EQ(track(one).stage, RenderStage::failed);
        EXPECT_EQ(track(one).lastRenderNote, reason);
        EXPECT_EQ(vm->store().selectedTrackID.get(), c.user == UserFirst::choosesTheSong ? one : two);
    }

    // The next launch tries nothing by itself; the failure is kept.
    relaunch();
    EXPECT_TRUE(pendingInTheLibrary().empty());
    harness.advance(1s);
    runSourceReads();
    harness.advance(1s);
    runSourceReads();
    EXPECT_EQ(foregroundRenders(), before);
    EXPECT_FALSE(vm->firstMasters().isPending());
    EXPECT_EQ(track(two).stage, RenderStage::ready);
    if (c.user == UserFirst::removesTheSong) {
        EXPECT_FALSE(vm->store().library.contains(one));
    } else {
        EXPECT_EQ(track(one).stage, RenderStage::failed);
        // A source that is there and cannot be read says what any failed master says after a restart.
        EXPECT_EQ(track(one).lastRenderNote, c.source == SourceAtRelaunch::gone
                                                 ? "error.selectedSongUnavailable"
                                                 : "renderNote.localMasteringFailed");
    }
}

INSTANTIATE_TEST_SUITE_P(
    , PromisedFirstMasterAtRelaunch,
    ::testing::Values(RelaunchCase{"gone", SourceAtRelaunch::gone, UserFirst::nothing},
                      RelaunchCase{"goneAndChosen", SourceAtRelaunch::gone, UserFirst::choosesTheSong},
                      RelaunchCase{"unreadable", SourceAtRelaunch::unreadable, UserFirst::nothing},
                      RelaunchCase{"unreadableRemovedDuringTheRead", SourceAtRelaunch::unreadable,
                                   UserFirst::removesTheSong},
                      RelaunchCase{"unreadableChosenDuringTheRead", SourceAtRelaunch::unreadable,
                                   UserFirst::choosesTheSong}),
    [](const auto& info) { return std::string(info.param.name); });

// A first master that fails at once, before the new song's selection settled: one failure, one alert; the
// settle does not start it again.
TEST_F(Import, AFirstMasterThatFailsAtOnceIsNotStartedAgain) {
    using namespace std::chrono_literals;
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    ASSERT_EQ(service.renders.size(), 1u);
    service.last().promise.set_exception(
        std::make_exception_ptr(Error("Zantoro.MasteringEngine", 7, "The engine stopped.")));
    deliverResults();
    ASSERT_EQ(track(id).stage, RenderStage::failed);
    EXPECT_EQ(alertTitle(), "error.localMasteringFailed.title");
    const Uuid alertShown = vm->store().presentedError.get()->id;
    harness.advance(1s);
    EXPECT_EQ(service.renders.size(), 1u);
    EXPECT_EQ(track(id).stage, RenderStage::failed);
    EXPECT_EQ(vm->store().presentedError.get()->id, alertShown);
    // The user's own choice of it still masters it again.
    vm->selectTrack(id);
    harness.runUntilIdle();
    EXPECT_EQ(service.renders.size(), 2u);
}

// --- Foreground mastering ---

TEST_F(Import, FinishedRenderIsStoredAnnouncedAndReadyToCompare) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    service.last().progress(3, "Mastering", 0.5);
    harness.runUntilIdle();
    EXPECT_EQ(track(id).stage, RenderStage::mastering);
    EXPECT_DOUBLE_EQ(track(id).progress, 0.5);
    EXPECT_EQ(track(id).lastRenderNote, "Mastering");

    finishRender();
    const MasterTrack& done = track(id);
    EXPECT_EQ(done.stage, RenderStage::ready);
    EXPECT_DOUBLE_EQ(done.progress, 1.0);
    EXPECT_TRUE(done.hasMasteredAudio);
    EXPECT_EQ(done.fileSize, "8 KB");
    EXPECT_DOUBLE_EQ(done.metrics.masteredLufs, -14.2);
    EXPECT_EQ(done.lastRenderedOptions, MasteringOptions::defaultOptions());
    EXPECT_EQ(done.lastRenderNote, "renderNote.engineReadyForAb");
    EXPECT_FALSE(done.masteredWaveformValues.empty());
    EXPECT_EQ(bannerText(), "banner.trackMasteredLocally");
    EXPECT_TRUE(vm->store().foregroundMasterVersionRequests.get().empty());
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at({id, DynamicsStyle::moreDynamic}),
                     1.0);
    EXPECT_TRUE(vm->store().masteredClips.count(id));
    EXPECT_EQ(vm->store().audioReferences.at(id).masteredFilename, id.text() + "-master.float32.wav");
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (id.text() + "-master.float32.wav")));
    const auto manifest = savedManifest(folders);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    EXPECT_TRUE(manifest.tracks[0].hasMasteredAudio);
    EXPECT_EQ(manifest.tracks[0].masteredFilename, id.text() + "-master.float32.wav");
}

TEST_F(Import, ProgressReportsAfterTheRenderEndedChangeNothing) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    auto progress = service.last().progress;
    progress(5, "Ready", 1.0);
    finishRender();
    ASSERT_EQ(track(id).stage, RenderStage::ready);
    // Reports still on their way from the engine's other threads.
    progress(3, "Mastering", 0.62);
    progress(2, "Analyzing", 0.2);
    harness.runUntilIdle();
    EXPECT_EQ(track(id).stage, RenderStage::ready);
    EXPECT_DOUBLE_EQ(track(id).progress, 1.0);
    EXPECT_EQ(track(id).lastRenderNote, "renderNote.engineReadyForAb");
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at({id, DynamicsStyle::moreDynamic}),
                     1.0);
    // The track is free again: it can be mastered anew and removed.
    EXPECT_FALSE(StudioStore::isBusy(track(id)));
}

TEST_F(Import, ProgressOutsideTheRangeIsShownAsReportedButStoredClamped) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    service.last().progress(3, "Mastering", 1.4);
    harness.runUntilIdle();
    EXPECT_DOUBLE_EQ(track(id).progress, 1.4);
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at({id, DynamicsStyle::moreDynamic}),
                     1.0);
    service.last().progress(3, "Mastering", -0.5);
    harness.runUntilIdle();
    EXPECT_DOUBLE_EQ(vm->store().backgroundMasterVersionProgress.get().at({id, DynamicsStyle::moreDynamic}),
                     0.0);
}

TEST_F(Import, FailedRenderMarksTheTrackFailedAndKeepsTheLibrary) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    auto progress = service.last().progress;
    const std::string manifestBefore = fileText(folders.manifest());
    service.last().promise.set_exception(
        std::make_exception_ptr(Error("Zantoro.MasteringEngine", 7, "The engine stopped.")));
    deliverResults();
    EXPECT_EQ(track(id).stage, RenderStage::failed);
    EXPECT_DOUBLE_EQ(track(id).progress, 0);
    EXPECT_EQ(track(id).lastRenderNote, "renderNote.localMasteringFailed");
    EXPECT_EQ(alertTitle(), "error.localMasteringFailed.title");
    EXPECT_EQ(vm->store().presentedError.get()->message, "The engine stopped.");
    EXPECT_TRUE(vm->store().backgroundMasterVersionProgress.get().empty());
    EXPECT_TRUE(vm->store().foregroundMasterVersionRequests.get().empty());
    EXPECT_FALSE(std::filesystem::exists(folders.audio() / (id.text() + "-master.float32.wav")));
    EXPECT_EQ(fileText(folders.manifest()), manifestBefore);
    // A late report does not revive the failed render.
    progress(3, "Mastering", 0.7);
    harness.runUntilIdle();
    EXPECT_EQ(track(id).stage, RenderStage::failed);

    // Asked again, it renders anew.
    vm->masterSelectedTrack();
    harness.runUntilIdle();
    EXPECT_EQ(service.renders.size(), 2u);
    EXPECT_EQ(track(id).stage, RenderStage::uploading);
}

TEST_F(Import, MasteringABusyTrackAgainChangesNothing) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    service.last().progress(2, "Analyzing", 0.3);
    harness.runUntilIdle();
    vm->store().banner = std::nullopt;
    vm->masterSelectedTrack();
    harness.runUntilIdle();
    EXPECT_EQ(service.renders.size(), 1u);
    EXPECT_EQ(track(id).stage, RenderStage::analyzing);
    EXPECT_FALSE(vm->store().banner.get());
}

TEST_F(Import, ControlChangedDuringTheRenderLeavesTheRenderNoteEmpty) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    auto changed = vm->store().options.get();
    changed.loudness -= 2;
    vm->store().options = changed;
    vm->controls().flushPendingLiveOptions(false);
    finishRender();
    EXPECT_EQ(track(id).stage, RenderStage::ready);
    EXPECT_EQ(track(id).lastRenderNote, "");
    EXPECT_EQ(track(id).lastRenderedOptions, MasteringOptions::defaultOptions());
}

TEST_F(Import, SecondImportWhileTheFirstIsMastering) {
    start();
    const Uuid first = importNow(audioFile("First.wav"));
    service.last().progress(3, "Mastering", 0.4);
    harness.runUntilIdle();
    const Uuid second = importNow(audioFile("Second.wav"));

    ASSERT_EQ(vm->store().library.get().size(), 2u);
    EXPECT_EQ(vm->store().library.get()[0].id, second);
    EXPECT_EQ(vm->store().selectedTrackID.get(), second);
    ASSERT_EQ(service.renders.size(), 2u);
    EXPECT_EQ(track(first).stage, RenderStage::mastering);
    EXPECT_EQ(track(second).stage, RenderStage::uploading);

    // The first render's reports and result touch only the first track.
    service.renders[0]->progress(4, "Encoding", 0.9);
    harness.runUntilIdle();
    EXPECT_EQ(track(second).stage, RenderStage::uploading);
    service.renders[0]->promise.set_value(ScriptedMasteringService::result());
    deliverResults();
    EXPECT_EQ(track(first).stage, RenderStage::ready);
    EXPECT_TRUE(track(first).hasMasteredAudio);
    EXPECT_FALSE(vm->store().masteredClips.count(first));  // not selected: its audio is released
    EXPECT_EQ(track(second).stage, RenderStage::uploading);
    EXPECT_EQ(vm->store().foregroundMasterVersionRequests.get().count(second), 1u);

    service.renders[1]->promise.set_value(ScriptedMasteringService::result(0.7));
    deliverResults();
    EXPECT_EQ(track(second).stage, RenderStage::ready);
    EXPECT_EQ(savedManifest(folders).tracks.size(), 2u);
}

TEST_F(Import, RenderOfATrackRemovedMeanwhileStoresNothing) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    service.last().progress(5, "Ready", 1.0);  // the engine's last report comes before its result
    harness.runUntilIdle();
    vm->removeTrack(id);
    runAudioQueue();
    finishRender();
    EXPECT_TRUE(vm->store().library.get().empty());
    EXPECT_TRUE(vm->store().foregroundMasterVersionRequests.get().empty());
    EXPECT_TRUE(audioFiles().empty());
}

TEST_F(Import, StudioClosedWhileWorkIsUnderWayLeavesNoStrayFiles) {
    start();
    importNow(audioFile("Rendering.wav"));
    vm->importAudio(audioFile("Decoding.wav"));
    const auto stored = audioFiles();
    vm.reset();
    service.last().progress(3, "Mastering", 0.5);
    service.last().promise.set_value(ScriptedMasteringService::result());
    harness.runAllWork();
    // The first song's files were saved with the library; the second never reached it.
    EXPECT_EQ(audioFiles(), stored);
}

// --- Stored masters ---

TEST_F(Import, StoredVersionUsesItsOwnFileNameAndRecords) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    finishRender();
    const auto punchy = sineClip(1.0, 0.6);
    auto options = MasteringOptions::defaultOptions();
    const uint64_t revision = vm->store().masterVersionStateRevision.get();
    ASSERT_TRUE(vm->renderedMasters().persist(punchy, id, options, DynamicsStyle::punchier, false));
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (id.text() + "-punchy-master.float32.wav")));
    const auto& reference = vm->store().audioReferences.at(id);
    EXPECT_EQ(reference.masteredVersionFilenames.at(DynamicsStyle::punchier),
              id.text() + "-punchy-master.float32.wav");
    EXPECT_EQ(reference.masteredFilename, id.text() + "-master.float32.wav");  // not made current
    EXPECT_NE(vm->store().masteredClips.at(id), punchy);
    EXPECT_EQ(vm->store().masterVersionStateRevision.get(), revision + 1);

    options.dynamics = DynamicsStyle::neutral;
    ASSERT_TRUE(vm->renderedMasters().persist(punchy, id, options, std::nullopt, false));
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (id.text() + "-open-master.float32.wav")));
}

TEST_F(Import, MasterThatCannotBeWrittenIsReportedAsOneLine) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    std::filesystem::create_directories(folders.audio() / (id.text() + "-punchy-master.float32.wav") / "x");
    EXPECT_FALSE(vm->renderedMasters().persist(sineClip(), id, MasteringOptions::defaultOptions(),
                                               DynamicsStyle::punchier, true));
    EXPECT_EQ(folders.countLines("Zantoro failed to persist Punchy master: "), 1u);
    EXPECT_FALSE(vm->store().masteredClips.count(id));
    EXPECT_FALSE(vm->store().audioReferences.at(id).masteredVersionFilenames.count(DynamicsStyle::punchier));
}

// --- Removal ---

TEST_F(Import, RemovalIsRefusedWhileTheTrackIsBusy) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    vm->removeTrack(id);
    EXPECT_EQ(bannerText(), "banner.waitBeforeRemoving");
    EXPECT_EQ(vm->store().banner.get()->systemImage, "hourglass");
    EXPECT_EQ(vm->store().library.get().size(), 1u);
    runAudioQueue();
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (id.text() + "-source.float32.wav")));
    // Its render goes on.
    finishRender();
    EXPECT_EQ(track(id).stage, RenderStage::ready);
}

TEST_F(Import, RemovalDeletesEveryFileOfTheTrackAndOnlyThose) {
    start();
    const Uuid kept = importNow(audioFile("Kept.wav"));
    finishRender();
    const Uuid id = importNow(audioFile("Gone.wav"));
    finishRender();
    touchFile(folders.audio() / (id.text() + "-dense-master.float32.wav"));  // not named by the manifest
    touchFile(folders.audio() / (id.text() + "-notes.txt"));

    vm->removeTrack(id);
    EXPECT_EQ(bannerText(), "banner.removedFromLibrary");
    EXPECT_EQ(vm->store().banner.get()->systemImage, "trash.fill");
    EXPECT_EQ(vm->store().selectedTrackID.get(), kept);
    EXPECT_FALSE(vm->store().audioReferences.count(id));
    EXPECT_FALSE(vm->store().originalClips.count(id));
    EXPECT_FALSE(vm->store().masteredClips.count(id));
    runAudioQueue();
    EXPECT_EQ(audioFiles(), (std::set<std::string>{kept.text() + "-source.float32.wav",
                                                   kept.text() + "-master.float32.wav"}));
    const auto manifest = savedManifest(folders);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    EXPECT_EQ(manifest.tracks[0].id, kept);
}

// A kill can come between any two file steps of a removal: whenever the library on disk still names the
// song, its audio must be there too.
TEST_F(Import, RemovalDeletesTheAudioOnlyOnceALibraryWithoutTheSongIsSaved) {
    start();
    const Uuid kept = importNow(audioFile("Kept.wav"));
    finishRender();
    const Uuid id = importNow(audioFile("Gone.wav"));
    finishRender();
    const auto source = folders.audio() / (id.text() + "-source.float32.wav");
    ASSERT_TRUE(std::filesystem::exists(source));

    vm->removeTrack(id);
    int steps = 0;
    do {
        harness.runUntilIdle();
        const auto manifest = savedManifest(folders);
        const bool named = std::any_of(manifest.tracks.begin(), manifest.tracks.end(),
                                       [&](const PersistedTrack& track) { return track.id == id; });
        if (named) EXPECT_TRUE(std::filesystem::exists(source)) << "after step " << steps;
        ++steps;
    } while (harness.pool().runNextLabelled("library audio"));
    EXPECT_FALSE(std::filesystem::exists(source));
    ASSERT_EQ(savedManifest(folders).tracks.size(), 1u);
    EXPECT_EQ(savedManifest(folders).tracks[0].id, kept);
}

TEST_F(Import, RemovalWhoseSaveFailsKeepsTheAudioOfTheSongTheLibraryStillNames) {
    start();
    importNow(audioFile("Kept.wav"));
    finishRender();
    const Uuid id = importNow(audioFile("Gone.wav"));
    finishRender();
    // The library file cannot be replaced: a folder stands in its way.
    std::filesystem::remove(folders.manifest());
    std::filesystem::create_directory(folders.manifest());

    vm->removeTrack(id);
    runAudioQueue();
    EXPECT_EQ(alertTitle(), "error.librarySaveFailed.title");
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (id.text() + "-source.float32.wav")));
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / (id.text() + "-master.float32.wav")));
}

// A removed song's files go once a library without it is on disk, and only then: also its master that was
// being stored when it was removed. While the removal's save fails the library on disk still names the
// song, so everything of it stays; the next save that succeeds takes it all.
TEST_F(Import, AMasterStoredAfterTheRemovalGoesOnlyWithASaveWithoutTheSong) {
    for (const bool saveFails : {false, true}) {
        SCOPED_TRACE(saveFails ? "the removal's save fails" : "the removal's save succeeds");
        start();
        const Uuid kept = importNow(audioFile("Kept.wav"));
        finishRender();
        const Uuid id = importNow(audioFile("Gone.wav"));
        // The engine's last report makes the song removable; its master is then on its way to the disk.
        service.last().progress(5, "Float32 master ready", 1.0);
        harness.runUntilIdle();
        service.last().promise.set_value(ScriptedMasteringService::result(0.9));
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("foreground master"));
        harness.runUntilIdle();
        if (saveFails) {
            std::filesystem::remove(folders.manifest());
            std::filesystem::create_directory(folders.manifest());
        }

        vm->removeTrack(id);
        runAudioQueue();
        const std::set<std::string> keptFiles{kept.text() + "-source.float32.wav",
                                              kept.text() + "-master.float32.wav"};
        if (saveFails) {
            EXPECT_EQ(alertTitle(), "error.librarySaveFailed.title");
            std::set<std::string> everything = keptFiles;
            everything.insert({id.text() + "-source.float32.wav", id.text() + "-master.float32.wav"});
            EXPECT_EQ(audioFiles(), everything);
            // The disk takes saves again: the next one no longer names the song, and its files go.
            std::filesystem::remove(folders.manifest());
            vm->saves().save(false, false);
            runAudioQueue();
        }
        EXPECT_EQ(audioFiles(), keptFiles);
        ASSERT_EQ(savedManifest(folders).tracks.size(), 1u);
        EXPECT_EQ(savedManifest(folders).tracks[0].id, kept);

        vm.reset();
        harness.discardAll();
        std::filesystem::remove_all(folders.library());
        std::filesystem::remove_all(folders.audio());
        std::filesystem::create_directories(folders.library());
        std::filesystem::create_directories(folders.audio());
    }
}

TEST_F(Import, RemovingTheLastTrackWritesAnEmptyLibrary) {
    start();
    const Uuid id = importNow(audioFile("Only.wav"));
    finishRender();
    vm->removeTrack(id);
    runAudioQueue();
    EXPECT_FALSE(vm->store().selectedTrackID.get());
    EXPECT_TRUE(savedManifest(folders).tracks.empty());
    EXPECT_TRUE(audioFiles().empty());
}

TEST_F(Import, RemovingAnUnknownTrackDoesNothing) {
    start();
    vm->removeTrack(Uuid::random());
    EXPECT_FALSE(vm->store().banner.get());
}

struct RemovalCase {
    std::string name;
    size_t selected;                 // index selected before
    size_t removed;                  // index removed
    std::optional<size_t> expected;  // index (in the list before) selected after; none: no selection
};

void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.name;
}

class RemovalSelection : public ImportFixture, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalSelection, NextSelectionFollowsTheList) {
    const auto& c = GetParam();
    std::vector<nlohmann::json> stored;
    std::vector<Uuid> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(Uuid::random());
        stored.push_back(storedTrack(ids.back(), "Track " + std::to_string(i)));
        writeClipFile(*sineClip(), folders.audio() / (ids.back().text() + "-source.float32.wav"));
    }
    writeManifest(folders.manifest(), storedManifest(stored, ids[c.selected]));
    start();
    ASSERT_EQ(vm->store().selectedTrackID.get(), ids[c.selected]);
    vm->removeTrack(ids[c.removed]);
    EXPECT_EQ(vm->store().selectedTrackID.get(), c.expected ? std::optional(ids[*c.expected]) : std::nullopt);
    EXPECT_EQ(vm->store().library.get().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Removal, RemovalSelection,
                         ::testing::Values(RemovalCase{"SelectedInTheMiddleGoesToTheNext", 1, 1, 2},
                                           RemovalCase{"SelectedLastGoesToThePrevious", 2, 2, 1},
                                           RemovalCase{"SelectedFirstGoesToTheNext", 0, 0, 1},
                                           RemovalCase{"OtherTrackKeepsTheSelection", 0, 2, 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zantoro::test
