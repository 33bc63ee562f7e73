// Work that finishes after the user has moved on: imports, renders, stores and exports that complete late
// must leave the user's newest choice in place and lose nothing.

#include <gtest/gtest.h>

#include "engine/encoded_delivery.h"
#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/export/export_flow.h"
#include "studio/mastering/settings_preset.h"
#include "studio/support/english_texts.h"
#include "studio/support/import_fixture.h"

namespace zantoro::test {
namespace {

using namespace std::chrono_literals;

PersistedLibraryManifest savedManifest(const StudioFolders& folders) {
    return PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
}

class LateResults : public ImportFixture {
protected:
    // Two songs on disk, unmastered, the first selected and ready to export.
    void startWithTwoSongs() {
        writeManifest(folders.manifest(),
                      storedManifest({storedTrack(a, "Night Drive"), storedTrack(b, "Second")}, a));
        for (const Uuid& id : {a, b})
            writeClipFile(*sineClip(), folders.audio() / (id.text() + "-source.float32.wav"));
        start();
        runReads();  // the selection's audio comes in; nothing renders (nothing was mastered)
        readyToExport(a);
    }
    // The song's whole source is resident; exports are written by the fake below.
    void readyToExport(const Uuid& id) {
        if (!vm->playbackFeed().residentClip(id, PreviewSource::original) ||
            !vm->playbackFeed().residentClip(id, PreviewSource::original)->isComplete())
            vm->store().originalClips[id] = sineClip();
        vm->exportFlow().setServices(dialogs, [this](const Float32AudioClipPtr& clip, ExportFormat,
                                                     const std::filesystem::path& destination,
                                                     const MasteringOptions&, const PremiumFinishingPack&) {
            writes.push_back({clip, destination});
            return ExportReport{};
        });
    }

    // Runs the library's reads and file work, never a job that waits for a render the test still holds.
    void runReads() {
        for (bool ran = true; ran;) {
            harness.runUntilIdle();
            ran = false;
            for (const char* label : {"whole track", "preview source window", "preview master window",
                                      "window load", "switch window", "library audio", "first master source"})
                while (harness.pool().runNextLabelled(label)) {
                    ran = true;
                    harness.runUntilIdle();
                }
        }
    }

    void beginExport() {
        vm->exportFlow().exportSelectedTrack();
        harness.runUntilIdle();
        ASSERT_TRUE(vm->exportFlow().exportPresentation().get());
        ASSERT_EQ(vm->exportFlow().exportPresentation().get()->formatChoices.size(), 11u);
    }
    void chooseFormat() {
        vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav24);
        harness.runUntilIdle();
        ASSERT_TRUE(dialogs.hasSaveDialog());
    }
    // Answers the save dialog; the export's master pass is then waiting on the service.
    void answerSave() {
        const size_t before = service.renders.size();
        dialogs.answerSave(folders.root.path() / "night.wav");
        harness.runUntilIdle();
        ASSERT_EQ(service.renders.size(), before + 1);
        passRender = service.renders.size() - 1;
    }
    // The pass's master arrives, is stored, and the file is written.
    void finishPass() {
        service.renders[passRender]->promise.set_value(ScriptedMasteringService::result(0.7));
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("export master pass"));
        harness.runUntilIdle();
        runAudioQueue();
        ASSERT_TRUE(harness.pool().runNextLabelled("export write"));
        harness.runUntilIdle();
    }
    std::string masterFile(const Uuid& id, DynamicsStyle version = DynamicsStyle::moreDynamic) {
        return masterAudioFilename(id, version);
    }

    // The song on screen is mastered (its controls can be changed) and its Open version is ready.
    Uuid startWithAMasteredSong() {
        start();
        vm->controls().setSettingsPresetServices(clipboard, dialogs);
        const Uuid id = importNow(audioFile("Current.wav"));
        finishRender();
        harness.runUntilIdle();
        service.last().promise.set_value(ScriptedMasteringService::result(0.6));  // Open, in the background
        harness.runUntilIdle();
        EXPECT_TRUE(harness.pool().runNextLabelled("background master"));
        harness.runUntilIdle();
        runAudioQueue();
        EXPECT_TRUE(vm->controls().canEditMasteringSettings());
        EXPECT_EQ(vm->masterVersions().masterVersionAvailability(DynamicsStyle::neutral),
                  MasterVersionAvailability::ready);
        return id;
    }
    // Lets the oldest or the newest waiting decode finish and its song land; the library's file work it
    // starts waits (it shares the decodes' label).
    void landImport(bool newest) {
        size_t decodes = 0;
        for (const auto& job : harness.pool().pending()) decodes += job.label == "library audio";
        ASSERT_GT(decodes, 0u);
        size_t seen = 0;
        const size_t wanted = newest ? decodes - 1 : 0;
        ASSERT_TRUE(harness.pool().runNext([&](const ManualWorkerPool::PendingJob& job) {
            return job.label == "library audio" && seen++ == wanted;
        }));
        harness.runUntilIdle();
    }
    const MasterTrack* trackNamed(const std::string& name) {
        for (const auto& each : vm->store().library.get())
            if (each.name == name) return &each;
        return nullptr;
    }

    struct Write {
        Float32AudioClipPtr clip;
        std::filesystem::path destination;
    };
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    std::vector<Write> writes;
    size_t passRender = 0;
    FakeClipboard clipboard;
};

// --- An export runs while the user goes on working ---

enum class ExportStep { formatChoice, saveDialog, masterPass };
enum class UserAct { importLands, selectsAnotherSong };

struct ExportActCase {
    std::string name;
    ExportStep step;
    UserAct act;
};

void PrintTo(const ExportActCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportWhileTheUserActs : public LateResults, public ::testing::WithParamInterface<ExportActCase> {
protected:
    void act() {
        if (GetParam().act == UserAct::importLands) {
            vm->importAudio(audioFile("Late Song.wav"));
            runAudioQueue();
            EXPECT_EQ(bannerText(), "banner.importedMasteredWhenChosen");
            // Its first master waits for the export.
            EXPECT_EQ(vm->store().library.get().front().stage, RenderStage::idle);
        } else {
            vm->selectTrack(b);
        }
        harness.advance(1s);  // the resident-audio prune runs 0.9 s after a selection change
    }
};

TEST_P(ExportWhileTheUserActs, TheExportFinishesAndTheUsersChoiceStands) {
    const ExportActCase& c = GetParam();
    // A step that fails ends the case there (the next one would read renders that never started).
    ASSERT_NO_FATAL_FAILURE(startWithTwoSongs());
    ASSERT_NO_FATAL_FAILURE(beginExport());
    if (c.step == ExportStep::formatChoice) act();
    ASSERT_NO_FATAL_FAILURE(chooseFormat());
    if (c.step == ExportStep::saveDialog) act();
    ASSERT_NO_FATAL_FAILURE(answerSave());
    if (c.step == ExportStep::masterPass) act();
    ASSERT_NO_FATAL_FAILURE(finishPass());

    // The exported song is written and stays healthy.
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_TRUE(vm->exportFlow().exportPresentation().get());
    EXPECT_TRUE(vm->exportFlow().exportPresentation().get()->isComplete);
    EXPECT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
    EXPECT_EQ(track(a).stage, RenderStage::ready);
    EXPECT_TRUE(track(a).hasMasteredAudio);
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / masterFile(a)));

    if (c.act == UserAct::importLands) {
        // Listed and announced, not selected: the selection stays with the export's song, and the late
        // song's first master follows the export's pass in its turn.
        ASSERT_EQ(vm->store().library.get().size(), 3u);
        const Uuid late = vm->store().library.get().front().id;
        EXPECT_EQ(track(late).name, "Late Song");
        EXPECT_EQ(vm->store().selectedTrackID.get(), a);
        runReads();
        EXPECT_EQ(service.renders.size(), 2u);
        EXPECT_FALSE(service.last().background);
        EXPECT_TRUE(StudioStore::isBusy(track(late)));
        EXPECT_TRUE(std::filesystem::exists(folders.audio() / (late.text() + "-source.float32.wav")));
        EXPECT_TRUE(savedManifest(folders).tracks.size() == 3u);
        // Choosing it meanwhile starts nothing more.
        vm->selectTrack(late);
        harness.advance(100ms);  // the selection settles
        runReads();
        EXPECT_EQ(service.renders.size(), 2u);
    } else {
        EXPECT_EQ(vm->store().selectedTrackID.get(), b);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ExportWhileTheUserActs,
    ::testing::Values(
        ExportActCase{"ImportLandsDuringTheFormatChoice", ExportStep::formatChoice, UserAct::importLands},
        ExportActCase{"ImportLandsDuringTheSaveDialog", ExportStep::saveDialog, UserAct::importLands},
        ExportActCase{"ImportLandsDuringTheMasterPass", ExportStep::masterPass, UserAct::importLands},
        ExportActCase{"SelectionMovesDuringTheFormatChoice", ExportStep::formatChoice,
                      UserAct::selectsAnotherSong},
        ExportActCase{"SelectionMovesDuringTheSaveDialog", ExportStep::saveDialog,
                      UserAct::selectsAnotherSong},
        ExportActCase{"SelectionMovesDuringTheMasterPass", ExportStep::masterPass,
                      UserAct::selectsAnotherSong}),
    [](const auto& info) { return info.param.name; });

// --- An export that reads its song back from the library while the user acts ---

enum class ActDuringTheRead { selectsAnotherSong, removesTheSong, quits, startsAnotherExport };

struct ReadBackCase {
    std::string name;
    ActDuringTheRead act;
};

void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.name;
}

class ExportReadingItsSongBack : public LateResults, public ::testing::WithParamInterface<ReadBackCase> {};

// The exported song's audio was let go (another song was on screen); the export reads it back, and the user
// acts before that read lands. The export keeps what it read: it completes with the song's own source
// while the user looks at another, or ends without a word when the song is gone or the studio quits.
TEST_P(ExportReadingItsSongBack, TheExportKeepsTheSourceItReadAndTheUsersActStands) {
    ASSERT_NO_FATAL_FAILURE(startWithTwoSongs());
    vm->selectTrack(b);
    harness.advance(1s);  // a's audio is let go
    runReads();
    ASSERT_FALSE(vm->store().originalClips.count(a));
    vm->selectTrack(a);
    harness.advance(50ms);  // the choice settles; its opening windows are asked for, not read yet
    vm->exportFlow().exportSelectedTrack();
    harness.runUntilIdle();
    ASSERT_TRUE(vm->exportFlow().isExportFlowActive().get());
    const auto pending = harness.pool().pending();
    ASSERT_TRUE(std::any_of(pending.begin(), pending.end(),
                            [](const auto& job) { return job.label == "whole track"; }));
    const size_t rendersBefore = service.renders.size();

    switch (GetParam().act) {
        case ActDuringTheRead::selectsAnotherSong:
            vm->selectTrack(b);
            break;
        case ActDuringTheRead::startsAnotherExport:
            vm->selectTrack(b);
            harness.advance(50ms);
            vm->exportFlow().exportSelectedTrack();
            EXPECT_EQ(bannerText(), AppLocalization::shared().text("banner.exportAlreadyInProgress"));
            break;
        case ActDuringTheRead::removesTheSong:
            vm->removeTrack(a);
            break;
        case ActDuringTheRead::quits:
            // The read lands while the studio closes: the export asks nothing more and writes nothing, and
            // no alert is told.
            vm->flushPendingChanges();
            runReads();
            EXPECT_FALSE(dialogs.hasSaveDialog());
            EXPECT_TRUE(writes.empty());
            EXPECT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
            vm.reset();
            harness.discardAll();
            return;
    }
    harness.advance(1s);  // the selection settles and the prune runs
    runReads();

    if (GetParam().act == ActDuringTheRead::removesTheSong) {
        EXPECT_FALSE(vm->exportFlow().exportPresentation().get());
        EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
        EXPECT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
        EXPECT_EQ(service.renders.size(), rendersBefore);
        return;
    }
    EXPECT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
    ASSERT_TRUE(vm->exportFlow().exportPresentation().get());
    ASSERT_EQ(vm->exportFlow().exportPresentation().get()->formatChoices.size(), 11u);
    ASSERT_NO_FATAL_FAILURE(chooseFormat());
    ASSERT_NO_FATAL_FAILURE(answerSave());
    // The pass masters a's whole source, read back from the library.
    const Float32AudioClipPtr& source = service.renders[passRender]->source;
    ASSERT_TRUE(source && source->isComplete());
    EXPECT_DOUBLE_EQ(source->duration(), sineClip()->duration());
    ASSERT_NO_FATAL_FAILURE(finishPass());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(vm->exportFlow().exportPresentation().get()->isComplete);
    EXPECT_TRUE(track(a).hasMasteredAudio);
    // b stays on screen with its own audio; a's source is not kept for it.
    EXPECT_EQ(vm->store().selectedTrackID.get(), b);
    const Float32AudioClipPtr shown = vm->playbackFeed().residentClip(b, PreviewSource::original);
    EXPECT_TRUE(shown && shown->isComplete());
    harness.advance(1s);
    EXPECT_FALSE(vm->store().originalClips.count(a));
}

INSTANTIATE_TEST_SUITE_P(
    Acts, ExportReadingItsSongBack,
    ::testing::Values(ReadBackCase{"SelectsAnotherSong", ActDuringTheRead::selectsAnotherSong},
                      ReadBackCase{"StartsAnotherExport", ActDuringTheRead::startsAnotherExport},
                      ReadBackCase{"RemovesTheSong", ActDuringTheRead::removesTheSong},
                      ReadBackCase{"Quits", ActDuringTheRead::quits}),
    [](const auto& info) { return info.param.name; });

TEST_F(LateResults, AnImportLandingWhenNothingElseHappenedTakesTheSelection) {
    startWithTwoSongs();
    vm->importAudio(audioFile("Next.wav"));
    runAudioQueue();
    EXPECT_EQ(vm->store().library.get().front().name, "Next");
    EXPECT_EQ(vm->store().selectedTrackID.get(), vm->store().library.get().front().id);
    // A second import that started before the first landed still counts: imports are not the user's choice.
    vm->importAudio(audioFile("One.wav"));
    vm->importAudio(audioFile("Two.wav"));
    runAudioQueue();
    EXPECT_EQ(track(*vm->store().selectedTrackID.get()).name, "Two");
}

// --- An import lands after the user did something newer ---

enum class NewerAct {
    nothing,
    anotherImportLandsFirst,
    controlChanged,
    notesSaved,
    presetApplied,
    versionChosen
};

struct NewerActCase {
    std::string name;
    NewerAct act;
};

void PrintTo(const NewerActCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportLandingAfterANewerAct : public LateResults, public ::testing::WithParamInterface<NewerActCase> {};

// A decode that ends late must not take the studio from what the user did meanwhile: the song is listed,
// saved and announced, and mastered when chosen. With nothing newer done it is selected and mastered.
TEST_P(ImportLandingAfterANewerAct, IsSelectedOnlyWhenNothingNewerHappened) {
    const Uuid current = startWithAMasteredSong();
    vm->importAudio(audioFile("Long.wav", 2.0));
    harness.runUntilIdle();  // its decode waits on the pool
    std::optional<Uuid> expectedSelection = current;
    switch (GetParam().act) {
        case NewerAct::nothing:
            expectedSelection.reset();
            break;
        case NewerAct::anotherImportLandsFirst:
            vm->importAudio(audioFile("Short.wav"));
            landImport(true);
            ASSERT_TRUE(trackNamed("Short"));
            expectedSelection = trackNamed("Short")->id;
            ASSERT_EQ(vm->store().selectedTrackID.get(),
                      expectedSelection);  // nothing newer than it was done
            break;
        case NewerAct::controlChanged:
            vm->controls().setMasteringOption(&MasteringOptions::warmth, 1.5);
            ASSERT_EQ(vm->store().options.get().warmth, 1.5);
            break;
        case NewerAct::notesSaved:
            vm->controls().saveTrackNotes("Vocal up a touch", current);
            break;
        case NewerAct::presetApplied: {
            MasteringOptions preset = vm->store().options.get();
            preset.air = 2;
            vm->controls().applySettingsPreset(preset, SettingsPresetOrigin::clipboard);
            ASSERT_EQ(vm->store().options.get().air, 2);
            break;
        }
        case NewerAct::versionChosen:
            vm->selectMasterVersion(DynamicsStyle::neutral);
            ASSERT_EQ(vm->store().options.get().dynamics, DynamicsStyle::neutral);
            break;
    }
    const size_t renders = service.renders.size();
    landImport(false);
    runAudioQueue();

    const MasterTrack* late = trackNamed("Long");
    ASSERT_TRUE(late);
    const Uuid lateID = late->id;
    EXPECT_TRUE(savedManifest(folders).tracks.size() == vm->store().library.get().size());
    if (!expectedSelection) {
        EXPECT_EQ(vm->store().selectedTrackID.get(), lateID);
        EXPECT_EQ(bannerText(), "banner.importedMasteringNow");
        EXPECT_TRUE(StudioStore::isBusy(track(lateID)));
        return;
    }
    EXPECT_EQ(vm->store().selectedTrackID.get(), expectedSelection);
    EXPECT_EQ(bannerText(), "banner.importedMasteredWhenChosen");
    // Not selected: its first master runs in its turn, at once when nothing else renders, else after the
    // other import's master.
    if (GetParam().act == NewerAct::anotherImportLandsFirst) {
        EXPECT_EQ(track(lateID).stage, RenderStage::idle);
        EXPECT_EQ(service.renders.size(), renders);
        EXPECT_EQ(vm->firstMasters().waiting().front(), lateID);
    } else {
        EXPECT_TRUE(StudioStore::isBusy(track(lateID)));
        ASSERT_EQ(service.renders.size(), renders + 1);
        EXPECT_FALSE(service.last().background);
    }
    // What the user did stands.
    switch (GetParam().act) {
        case NewerAct::controlChanged:
            EXPECT_EQ(vm->store().options.get().warmth, 1.5);
            break;
        case NewerAct::presetApplied:
            EXPECT_EQ(vm->store().options.get().air, 2);
            break;
        case NewerAct::versionChosen:
            EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::neutral);
            break;
        case NewerAct::notesSaved:
            EXPECT_EQ(track(current).notes, "Vocal up a touch");
            break;
        default:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Acts, ImportLandingAfterANewerAct,
                         ::testing::Values(NewerActCase{"NothingElseHappened", NewerAct::nothing},
                                           NewerActCase{"AnotherImportLandedFirst",
                                                        NewerAct::anotherImportLandsFirst},
                                           NewerActCase{"AControlChanged", NewerAct::controlChanged},
                                           NewerActCase{"NotesSaved", NewerAct::notesSaved},
                                           NewerActCase{"APresetApplied", NewerAct::presetApplied},
                                           NewerActCase{"AVersionChosen", NewerAct::versionChosen}),
                         [](const auto& info) { return info.param.name; });

// Listening is an action: an import that lands while the user plays, or after a seek, a loop or a switch
// between original and master, is listed and announced; the song on screen and its playback go on.
enum class ListeningAct { playingBeforeTheImport, playedAfter, sought, looped, switchedToOriginal };

struct ListeningCase {
    std::string name;
    ListeningAct act;
};

void PrintTo(const ListeningCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportLandingWhileListening : public LateResults, public ::testing::WithParamInterface<ListeningCase> {
protected:
    void play() {
        ASSERT_EQ(vm->playbackFeed().prepareSelectedTrackForPlayback(), PlaybackPreparationResult::ready);
        vm->playbackFeed().startPlayer();
        ASSERT_TRUE(player.isPlaying());
    }
};

TEST_P(ImportLandingWhileListening, IsListedAndPlaybackGoesOn) {
    const Uuid current = startWithAMasteredSong();
    runReads();
    const ListeningAct act = GetParam().act;
    if (act == ListeningAct::playingBeforeTheImport) ASSERT_NO_FATAL_FAILURE(play());
    vm->importAudio(audioFile("Long.wav", 2.0));
    harness.runUntilIdle();  // its decode waits on the pool
    switch (act) {
        case ListeningAct::playingBeforeTheImport:
            break;
        case ListeningAct::playedAfter:
            ASSERT_NO_FATAL_FAILURE(play());
            break;
        case ListeningAct::sought:
            vm->playbackFeed().seekPlayback(0.5);
            break;
        case ListeningAct::looped:
            vm->playbackFeed().setLoopRange(PreviewLoopRange{0.2, 0.9}, true, true);
            break;
        case ListeningAct::switchedToOriginal:
            vm->playbackFeed().setPreviewSource(PreviewSource::original);
            break;
    }
    const bool playing = player.isPlaying();
    const PreviewSource heard = vm->store().previewSource.get();
    landImport(false);
    runAudioQueue();

    const MasterTrack* late = trackNamed("Long");
    ASSERT_TRUE(late);
    EXPECT_EQ(vm->store().selectedTrackID.get(), current);
    EXPECT_EQ(bannerText(), "banner.importedMasteredWhenChosen");
    // Its first master runs in its turn beside what plays; it takes neither the selection nor the player.
    EXPECT_TRUE(StudioStore::isBusy(*late));
    EXPECT_EQ(player.isPlaying(), playing);
    EXPECT_EQ(vm->store().previewSource.get(), heard);
}

INSTANTIATE_TEST_SUITE_P(
    Acts, ImportLandingWhileListening,
    ::testing::Values(ListeningCase{"PlayingSinceBeforeTheImport", ListeningAct::playingBeforeTheImport},
                      ListeningCase{"PlayedAfterItBegan", ListeningAct::playedAfter},
                      ListeningCase{"Sought", ListeningAct::sought},
                      ListeningCase{"LoopSetAndPlayed", ListeningAct::looped},
                      ListeningCase{"SwitchedToTheOriginal", ListeningAct::switchedToOriginal}),
    [](const auto& info) { return info.param.name; });

// The user opens a preset for the song on screen; an import lands while the dialog shows and takes the
// selection (nothing newer was done), its song busy mastering. The preset goes to the song it was opened for.
TEST_F(LateResults, APresetOpenedWhileAnImportLandsGoesToTheSongItWasOpenedFor) {
    const Uuid current = startWithAMasteredSong();
    const MasteringOptions before = track(current).options;
    MasteringOptions preset = before;
    preset.warmth = 2;
    preset.dynamics = DynamicsStyle::denser;
    const auto file = folders.root.path() / "warm.zantoropreset";
    saveSettingsPresetFile(file, encodeSettingsPreset(preset, "Elsewhere", std::chrono::system_clock::now()));

    vm->controls().presentOpenPresetPanel();
    ASSERT_TRUE(dialogs.hasOpenDialog());
    vm->importAudio(audioFile("Landed.wav"));
    runAudioQueue();
    const Uuid landed = vm->store().library.get().front().id;
    ASSERT_EQ(vm->store().selectedTrackID.get(), landed);
    ASSERT_TRUE(StudioStore::isBusy(track(landed)));
    const MasteringOptions onScreen = vm->store().options.get();

    dialogs.answerOpen(file);
    harness.runUntilIdle();
    EXPECT_FALSE(vm->store().presentedError.get());
    // The commands' texts come from the shared table (its keys while it holds none).
    const std::string shown = bannerText();
    EXPECT_TRUE(shown == "banner.settingsPresetAppliedTo" || shown == "Settings preset applied to Current")
        << shown;
    EXPECT_EQ(track(current).options.warmth, 2);
    EXPECT_EQ(track(current).options.dynamics, before.dynamics);  // the song's own version stays
    EXPECT_EQ(vm->store().options.get(), onScreen);               // the song on screen is left alone
    EXPECT_EQ(vm->store().selectedTrackID.get(), landed);

    // Saved with the song, and on screen when it is chosen again.
    harness.advance(1s);
    runAudioQueue();
    bool saved = false;
    for (const auto& stored : savedManifest(folders).tracks)
        if (stored.id == current) saved = stored.options.warmth == 2;
    EXPECT_TRUE(saved);
    vm->selectTrack(current);
    harness.advance(50ms);
    EXPECT_EQ(vm->store().options.get().warmth, 2);
}

// What each kind of work is asked for at: the user waits for an import's decode, the song's master and an
// export's pass (the pool's user-initiated lane and the engine's foreground render run at the studio's own
// priority); only the other versions and the read-ahead of windows run lower.
TEST_F(LateResults, TheWorkTheUserWaitsForIsAskedForAtTheStudiosPriorityOnlyBackgroundWorkLower) {
    start();
    vm->importAudio(audioFile("Song.wav"));
    harness.runUntilIdle();
    auto pending = harness.pool().pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].label, "library audio");
    EXPECT_EQ(pending[0].priority, WorkPriority::userInitiated);
    runAudioQueue();
    const Uuid id = vm->store().library.get().front().id;
    ASSERT_EQ(service.renders.size(), 1u);
    EXPECT_FALSE(service.renders[0]->background);  // the song's master

    finishRender();
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 2u);
    EXPECT_TRUE(service.renders[1]->background);  // its other versions
    size_t backgroundWaits = 0;
    for (const auto& job : harness.pool().pending())
        if (job.label == "background master") {
            ++backgroundWaits;
            EXPECT_EQ(job.priority, WorkPriority::utility);
        }
    EXPECT_EQ(backgroundWaits, 1u);
    for (const auto& job : harness.pool().pending()) {
        if (job.label == "switch window" || job.label == "hover window") {
            EXPECT_EQ(job.priority, WorkPriority::utility) << job.label;
        }
    }

    readyToExport(id);
    ASSERT_NO_FATAL_FAILURE(beginExport());
    ASSERT_NO_FATAL_FAILURE(chooseFormat());
    ASSERT_NO_FATAL_FAILURE(answerSave());
    EXPECT_FALSE(service.renders[passRender]->background);  // the export's pass
}

TEST_F(LateResults, TheExportsMasterIsWrittenOffTheMainThread) {
    ASSERT_NO_FATAL_FAILURE(startWithTwoSongs());
    ASSERT_NO_FATAL_FAILURE(beginExport());
    ASSERT_NO_FATAL_FAILURE(chooseFormat());
    ASSERT_NO_FATAL_FAILURE(answerSave());
    service.renders[passRender]->promise.set_value(ScriptedMasteringService::result(0.7));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("export master pass"));
    harness.runUntilIdle();
    // The pass is done; its file waits for the library's file queue, and the track is still busy.
    EXPECT_FALSE(std::filesystem::exists(folders.audio() / masterFile(a)));
    EXPECT_TRUE(StudioStore::isBusy(track(a)));
    EXPECT_FALSE(harness.pool().runNextLabelled("export write"));
    runAudioQueue();
    EXPECT_TRUE(std::filesystem::exists(folders.audio() / masterFile(a)));
    EXPECT_EQ(track(a).stage, RenderStage::ready);
    ASSERT_TRUE(harness.pool().runNextLabelled("export write"));
    harness.runUntilIdle();
    EXPECT_EQ(writes.size(), 1u);
}

// --- A version switch while the previous master is stored ---

struct StoreOrderCase {
    std::string name;
    bool restoreFirst;
};

void PrintTo(const StoreOrderCase& c, std::ostream* os) {
    *os << c.name;
}

class VersionSwitchDuringAStore : public LateResults, public ::testing::WithParamInterface<StoreOrderCase> {};

TEST_P(VersionSwitchDuringAStore, TheVersionTheUserChoseIsWhatPlaysAndIsSaved) {
    start();
    const Uuid id = importNow(audioFile("Song.wav"));
    finishRender();  // Balanced stored; Open renders in the background
    harness.runUntilIdle();
    service.last().promise.set_value(ScriptedMasteringService::result(0.6));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
    harness.runUntilIdle();
    runAudioQueue();  // Open stored; Punchy renders
    ASSERT_EQ(vm->masterVersions().masterVersionAvailability(DynamicsStyle::neutral),
              MasterVersionAvailability::ready);

    // Balanced is mastered again; the engine's last report says it is ready, so the picker is usable
    // while its file is written.
    vm->masterSelectedTrack();
    harness.runUntilIdle();
    ScriptedMasteringService::Render& again = service.last();
    ASSERT_FALSE(again.background);
    again.progress(5, "Float32 master ready", 1.0);
    harness.runUntilIdle();
    again.promise.set_value(ScriptedMasteringService::result(0.9));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("foreground master"));
    harness.runUntilIdle();  // the new Balanced file waits on the file queue
    ASSERT_FALSE(StudioStore::isBusy(track(id)));

    vm->selectMasterVersion(DynamicsStyle::neutral);
    harness.runUntilIdle();
    if (GetParam().restoreFirst) {
        ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
        harness.runUntilIdle();
        runAudioQueue();
    } else {
        runAudioQueue();
        ASSERT_TRUE(harness.pool().runNextLabelled("master restore"));
        harness.runUntilIdle();
    }

    const std::filesystem::path open = folders.audio() / masterAudioFilename(id, DynamicsStyle::neutral);
    EXPECT_EQ(vm->store().options.get().dynamics, DynamicsStyle::neutral);
    ASSERT_TRUE(vm->store().masteredClips.count(id));
    EXPECT_EQ(vm->store().masteredClips.at(id)->canonicalFloat32WavURL(), open);
    EXPECT_EQ(vm->store().audioReferences.at(id).masteredFilename, open.filename().string());
    EXPECT_EQ(track(id).stage, RenderStage::ready);
    // The new Balanced master is kept as Balanced's file.
    EXPECT_EQ(vm->store().audioReferences.at(id).masteredVersionFilenames.at(DynamicsStyle::moreDynamic),
              masterAudioFilename(id, DynamicsStyle::moreDynamic));
    EXPECT_EQ(vm->store().audioReferences.at(id).lastRenderedVersionOptions.at(DynamicsStyle::moreDynamic),
              again.options);
    // ...and what is saved (and restored after a restart) is Open.
    harness.advance(1s);
    runAudioQueue();
    const auto manifest = savedManifest(folders);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    EXPECT_EQ(manifest.tracks[0].options.dynamics, DynamicsStyle::neutral);
    EXPECT_EQ(manifest.tracks[0].masteredFilename, open.filename().string());
}

INSTANTIATE_TEST_SUITE_P(Orders, VersionSwitchDuringAStore,
                         ::testing::Values(StoreOrderCase{"RestoreOfTheChosenVersionFinishesFirst", true},
                                           StoreOrderCase{"StoreFinishesFirst", false}),
                         [](const auto& info) { return info.param.name; });

// --- A song removed while its master is stored ---

TEST_F(LateResults, RemovingASongWhileItsMasterIsStoredKeepsNothingAndOtherVersionsGoOn) {
    start();
    const Uuid kept = importNow(audioFile("Kept.wav"));
    finishRender();  // Kept's Balanced stored; its Open renders in the background
    harness.runUntilIdle();
    const size_t keptOpen = service.renders.size() - 1;
    ASSERT_TRUE(service.renders[keptOpen]->background);

    const Uuid removed = importNow(audioFile("Removed.wav"));  // selected, mastered in the foreground
    const size_t removedRender = service.renders.size() - 1;
    // Kept's Open finishes; its other versions wait behind the foreground render.
    service.renders[keptOpen]->promise.set_value(ScriptedMasteringService::result(0.6));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
    harness.runUntilIdle();
    runAudioQueue();
    ASSERT_EQ(service.renders.size(), removedRender + 1);

    // The user goes back to Kept; Removed's master arrives and is being written when Removed is removed.
    vm->selectTrack(kept);
    harness.advance(50ms);
    // The engine's last report: the master is ready (the song may be removed from here on).
    service.renders[removedRender]->progress(5, "Float32 master ready", 1.0);
    harness.runUntilIdle();
    service.renders[removedRender]->promise.set_value(ScriptedMasteringService::result(0.9));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("foreground master"));
    harness.runUntilIdle();
    vm->removeTrack(removed);
    runAudioQueue();
    harness.runUntilIdle();

    EXPECT_FALSE(vm->store().masteredClips.count(removed));
    EXPECT_FALSE(vm->store().originalClips.count(removed));
    EXPECT_FALSE(vm->store().audioReferences.count(removed));
    for (const auto& name : audioFiles()) EXPECT_EQ(name.find(removed.text()), std::string::npos) << name;
    // Kept's queued versions are not left spinning: the next one renders.
    ASSERT_EQ(service.renders.size(), removedRender + 2);
    EXPECT_TRUE(service.last().background);
    EXPECT_EQ(vm->masterVersions().activeBackgroundMasterVersionRequest(),
              (BackgroundMasterVersionRequest{kept, DynamicsStyle::punchier}));
}

// --- Queued versions go on however the foreground work ends ---

// The foreground work that holds the version queue back, and how it ends.
enum class ForegroundWork { master, exportPass };
enum class WorkEnd { whileSelected, afterTheUserLeft, removedBeforeItsStore, removedDuringItsStore };

struct QueueResumeCase {
    std::string name;
    ForegroundWork work;
    WorkEnd end;
    // Other has every version on disk already: its master again queues nothing of its own.
    bool everyVersionStored = false;
};

void PrintTo(const QueueResumeCase& c, std::ostream* os) {
    *os << c.name;
}

class QueuedVersionsGoOn : public LateResults, public ::testing::WithParamInterface<QueueResumeCase> {
protected:
    // Kept is mastered (its Balanced on disk), so its other versions are queued at launch and Open
    // renders in the background; Other is selected, its source resident, unmastered or with every version.
    void launch(bool everyVersionStored) {
        auto mastered = [&](const Uuid& id, const std::string& name,
                            const std::vector<DynamicsStyle>& versions) {
            auto stored = storedTrack(id, name);
            stored["hasMasteredAudio"] = true;
            stored["masteredFilename"] = masterFile(id);
            stored["lastRenderedOptions"] = stored["options"];
            for (DynamicsStyle version : versions) {
                stored["masteredVersionFilenames"][std::string(versionKey(version))] =
                    masterFile(id, version);
                writeClipFile(*sineClip(1.0, 0.8), folders.audio() / masterFile(id, version));
            }
            return stored;
        };
        const auto otherStored =
            everyVersionStored
                ? mastered(other, "Other",
                           std::vector<DynamicsStyle>(allDynamicsStyles.begin(), allDynamicsStyles.end()))
                : storedTrack(other, "Other");
        writeManifest(
            folders.manifest(),
            storedManifest({mastered(kept, "Kept", {DynamicsStyle::moreDynamic}), otherStored}, other));
        for (const Uuid& id : {kept, other})
            writeClipFile(*sineClip(), folders.audio() / (id.text() + "-source.float32.wav"));
        start();
        runReads();
        ASSERT_TRUE(harness.pool().runNextLabelled("background master source"));
        harness.runUntilIdle();
        ASSERT_EQ(service.renders.size(), 1u);
        ASSERT_TRUE(service.last().background);
        ASSERT_EQ(service.last().options.dynamics, DynamicsStyle::neutral);
        readyToExport(other);
    }
    // Kept's Open is stored while the foreground work runs: the queue's next version waits for it.
    void finishKeptsOpen() {
        service.renders[0]->promise.set_value(ScriptedMasteringService::result(0.6));
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("background master"));
        harness.runUntilIdle();
        runAudioQueue();
        ASSERT_EQ(service.renders.size(), 2u) << "a version started beside the foreground work";
    }

    const Uuid kept = Uuid::random();
    const Uuid other = Uuid::random();
};

TEST_P(QueuedVersionsGoOn, TheNextVersionRendersWhenTheForegroundWorkEnds) {
    const QueueResumeCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(launch(c.everyVersionStored));

    if (c.work == ForegroundWork::master) {
        if (c.everyVersionStored) {  // mastered again with another loudness
            MasteringOptions louder = vm->store().options.get();
            louder.loudness = -10;
            vm->store().options = louder;
            harness.runUntilIdle();
        }
        vm->masterSelectedTrack();
        harness.runUntilIdle();
        ASSERT_EQ(service.renders.size(), 2u);
        ASSERT_FALSE(service.last().background);
        ASSERT_NO_FATAL_FAILURE(finishKeptsOpen());
        if (c.end != WorkEnd::whileSelected) {
            vm->selectTrack(kept);
            harness.advance(50ms);
        }
        // The engine's last report makes the song removable while its master is written.
        service.renders[1]->progress(5, "Float32 master ready", 1.0);
        harness.runUntilIdle();
        if (c.end == WorkEnd::removedBeforeItsStore) vm->removeTrack(other);
        service.renders[1]->promise.set_value(ScriptedMasteringService::result(0.9));
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("foreground master"));
        harness.runUntilIdle();
        if (c.end == WorkEnd::removedDuringItsStore) vm->removeTrack(other);
        runAudioQueue();
    } else {
        ASSERT_NO_FATAL_FAILURE(beginExport());
        ASSERT_NO_FATAL_FAILURE(chooseFormat());
        ASSERT_NO_FATAL_FAILURE(answerSave());
        ASSERT_EQ(passRender, 1u);
        ASSERT_NO_FATAL_FAILURE(finishKeptsOpen());
        if (c.end == WorkEnd::afterTheUserLeft) {
            vm->selectTrack(kept);
            harness.advance(50ms);
        }
        ASSERT_NO_FATAL_FAILURE(finishPass());
        ASSERT_EQ(writes.size(), 1u);
    }
    harness.runUntilIdle();

    // The work is over: nothing holds the queue back, and its next version renders without another click.
    EXPECT_FALSE(vm->renders().hasForegroundWork());
    ASSERT_EQ(service.renders.size(), 3u) << "the queued versions stalled";
    EXPECT_TRUE(service.last().background);
    ASSERT_TRUE(vm->masterVersions().activeBackgroundMasterVersionRequest());
    if (vm->store().selectedTrackID.get() == kept)
        EXPECT_EQ(*vm->masterVersions().activeBackgroundMasterVersionRequest(),
                  (BackgroundMasterVersionRequest{kept, DynamicsStyle::punchier}));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, QueuedVersionsGoOn,
    ::testing::Values(
        QueueResumeCase{"MasterEndsWhileSelected", ForegroundWork::master, WorkEnd::whileSelected},
        QueueResumeCase{"MasterEndsAfterTheUserLeft", ForegroundWork::master, WorkEnd::afterTheUserLeft},
        QueueResumeCase{"MasterAgainEndsAfterTheUserLeft", ForegroundWork::master, WorkEnd::afterTheUserLeft,
                        true},
        QueueResumeCase{"SongRemovedBeforeItsMasterIsStored", ForegroundWork::master,
                        WorkEnd::removedBeforeItsStore},
        QueueResumeCase{"SongRemovedWhileItsMasterIsStored", ForegroundWork::master,
                        WorkEnd::removedDuringItsStore},
        QueueResumeCase{"ExportPassEndsWhileSelected", ForegroundWork::exportPass, WorkEnd::whileSelected},
        QueueResumeCase{"ExportPassEndsAfterTheUserLeft", ForegroundWork::exportPass,
                        WorkEnd::afterTheUserLeft}),
    [](const auto& info) { return info.param.name; });

// --- Quit while an import decodes ---

TEST_F(LateResults, QuitWhileAnImportDecodesNeitherWaitsForItNorLeavesItsFile) {
    start();
    vm->importAudio(audioFile("Long.wav", 2.0));
    ASSERT_EQ(vm->imports().importsInProgress(), 1);
    vm->flushPendingChanges();
    // The decode did not run in the quit's flush (on the main thread).
    EXPECT_TRUE(audioFiles().empty());
    // The process ends after the flush: a worker that gets to the import before the main thread runs
    // again (it never will) must not leave a source file that no library names.
    ASSERT_TRUE(harness.pool().runNextLabelled("library audio"));
    EXPECT_TRUE(audioFiles().empty());
    vm.reset();
    // The worker gets to the import after the studio closed: it reads and writes nothing.
    harness.runAllWork();
    EXPECT_TRUE(audioFiles().empty());
}

// --- A failed render, a restart, and a retry ---

TEST_F(LateResults, AFailedSongStaysFailedAcrossARestartAndIsMasteredAgainWhenChosen) {
    startWithTwoSongs();
    vm->masterSelectedTrack();
    harness.runUntilIdle();
    ASSERT_EQ(service.renders.size(), 1u);
    service.last().promise.set_exception(
        std::make_exception_ptr(Error("Zantoro.MasteringEngine", 5, "The render failed.")));
    deliverResults();
    ASSERT_EQ(track(a).stage, RenderStage::failed);
    harness.advance(1s);
    runAudioQueue();

    vm.reset();
    harness.discardAll();
    start();
    harness.runUntilIdle();
    EXPECT_EQ(track(a).stage, RenderStage::failed);
    EXPECT_EQ(track(a).lastRenderNote, "renderNote.localMasteringFailed");
    EXPECT_EQ(track(b).stage, RenderStage::idle);
    const size_t renders = service.renders.size();
    harness.advance(1s);
    EXPECT_EQ(service.renders.size(), renders);  // nothing at launch: the user decides

    // Choosing it again masters it again (its source is read from the library first). The song chosen on
    // the way, idle without a master, is mastered as well.
    vm->selectTrack(b);
    harness.advance(50ms);
    runReads();
    ASSERT_EQ(service.renders.size(), renders + 1);
    finishRender();  // its other versions follow in the background
    const size_t beforeChoosingA = service.renders.size();
    vm->selectTrack(a);
    harness.advance(50ms);
    runReads();
    ASSERT_EQ(service.renders.size(), beforeChoosingA + 1);
    EXPECT_FALSE(service.last().background);
    EXPECT_TRUE(StudioStore::isBusy(track(a)));
    finishRender();
    EXPECT_EQ(track(a).stage, RenderStage::ready);
    EXPECT_TRUE(track(a).hasMasteredAudio);
}

// --- A song without a master, a restart, and the user's choice ---

enum class LeftUnmastered {
    importedWhileTheUserWasElsewhere,
    quitWhileItWasMastered,
    storedSoByAnOlderSession
};

struct UnmasteredCase {
    std::string name;
    LeftUnmastered how;
    bool promised;  // the import promised its first master without a click
};

void PrintTo(const UnmasteredCase& c, std::ostream* os) {
    *os << c.name;
}

class UnmasteredAcrossARestart : public LateResults, public ::testing::WithParamInterface<UnmasteredCase> {};

// What the library stores decides after a restart: a song an import promised its first master ("mastered in
// turn", or mastered at once and cut short by the quit) is mastered in turn once the launch is over, without
// a click and without taking the selection; a song stored without that promise waits for the user's choice.
TEST_P(UnmasteredAcrossARestart, KeepsWhatItWasPromised) {
    startWithTwoSongs();
    Uuid song = b;
    switch (GetParam().how) {
        case LeftUnmastered::importedWhileTheUserWasElsewhere:
            vm->importAudio(audioFile("Late.wav"));
            vm->selectTrack(b);  // the user moves on while it decodes
            runAudioQueue();
            ASSERT_EQ(bannerText(), "banner.importedMasteredWhenChosen");
            song = vm->store().library.get().front().id;
            ASSERT_EQ(track(song).name, "Late");
            break;
        case LeftUnmastered::quitWhileItWasMastered:
            song = importNow(audioFile("Interrupted.wav"));
            ASSERT_TRUE(StudioStore::isBusy(track(song)));
            vm->selectTrack(b);
            break;
        case LeftUnmastered::storedSoByAnOlderSession:
            break;
    }
    vm->selectTrack(a);
    harness.advance(1s);
    vm->flushPendingChanges();
    runAudioQueue();
    const size_t rendersBefore = service.renders.size();

    vm.reset();
    harness.discardAll();
    start();
    ASSERT_EQ(vm->store().selectedTrackID.get(), a);
    EXPECT_EQ(track(song).stage, RenderStage::idle);
    EXPECT_FALSE(track(song).hasMasteredAudio);
    EXPECT_EQ(service.renders.size(), rendersBefore);  // nothing while the studio is being made
    harness.advance(1s);
    runReads();
    if (GetParam().promised) {
        ASSERT_EQ(service.renders.size(), rendersBefore + 1);
    } else {
        EXPECT_EQ(service.renders.size(), rendersBefore);  // the user decides
        vm->selectTrack(song);
        harness.advance(50ms);
        runReads();
        ASSERT_EQ(service.renders.size(), rendersBefore + 1);
    }
    EXPECT_FALSE(service.last().background);
    EXPECT_TRUE(StudioStore::isBusy(track(song)));
    finishRender();
    EXPECT_EQ(track(song).stage, RenderStage::ready);
    EXPECT_TRUE(track(song).hasMasteredAudio);
    EXPECT_EQ(vm->store().selectedTrackID.get(), GetParam().promised ? a : song);
}

INSTANTIATE_TEST_SUITE_P(
    HowItWasLeft, UnmasteredAcrossARestart,
    ::testing::Values(UnmasteredCase{"ImportedWhileTheUserWasElsewhere",
                                     LeftUnmastered::importedWhileTheUserWasElsewhere, true},
                      UnmasteredCase{"QuitWhileItWasMastered", LeftUnmastered::quitWhileItWasMastered, true},
                      UnmasteredCase{"StoredSoByAnOlderSession", LeftUnmastered::storedSoByAnOlderSession,
                                     false}),
    [](const auto& info) { return info.param.name; });

// --- An audio folder that cannot be listed at launch ---

TEST_F(LateResults, AnAudioFolderThatCannotBeListedKeepsTheLibraryAsWrittenUntilItReads) {
    const Uuid id = Uuid::random();
    const std::string masterName = masterAudioFilename(id, DynamicsStyle::moreDynamic);
    auto stored = storedTrack(id, "Song");
    stored["hasMasteredAudio"] = true;
    stored["masteredFilename"] = masterName;
    stored["lastRenderedOptions"] = stored["options"];
    stored["masteredVersionFilenames"] = {{"balanced", masterName}};
    writeClipFile(*sineClip(), folders.audio() / (id.text() + "-source.float32.wav"));
    writeClipFile(*sineClip(1.0, 0.8), folders.audio() / masterName);
    writeManifest(folders.manifest(), storedManifest({stored}, id));
    const std::string written = fileText(folders.manifest());

    // The folder's place holds something that cannot be listed until the test mends it.
    const std::filesystem::path blocked = folders.root.path() / "blocked";
    touchFile(blocked);
    auto unreadable = std::make_shared<bool>(true);
    LibraryFolders library(
        [root = folders.root.path(), blocked, unreadable](std::string_view subfolder) {
            if (subfolder == "LibraryAudio" && *unreadable) return blocked;
            return createZantoroFolder(root, subfolder);
        },
        std::nullopt);
    // The English texts: the alert names the folder the user has to mend.
    const auto english = std::make_shared<testing::EnglishTexts>();
    vm = std::make_unique<MasteringStudioViewModel>(
        StudioDependencies{harness.runtime(), service, player, settings, library, folders.diagnostics(),
                           [english](std::string_view key) { return english->text(key); }});

    // The song is shown as it was saved, and the user is told once.
    ASSERT_EQ(vm->store().library.get().size(), 1u);
    EXPECT_TRUE(track(id).hasMasteredAudio);
    EXPECT_EQ(vm->store().audioReferences.at(id).masteredFilename, masterName);
    EXPECT_EQ(alertTitle(), english->text("error.libraryUnreadable.title"));
    // (No alert at all is a failure of its own, not a crash of the whole program.)
    const std::string message =
        vm->store().presentedError.get() ? vm->store().presentedError.get()->message : "";
    EXPECT_NE(message.find(blocked.string()), std::string::npos) << message;

    // Saves write nothing while the folder cannot be read: the manifest and its backup stay as they were,
    // and the user, told once, is not told again at each refused save.
    vm->store().presentedError = std::nullopt;
    vm->controls().saveTrackNotes("louder chorus", id);
    harness.advance(1s);
    runAudioQueue();
    std::optional<bool> saved;
    vm->saves().save(false, false, [&](bool result) { saved = result; });
    runAudioQueue();
    EXPECT_EQ(saved, false);
    EXPECT_EQ(fileText(folders.manifest()), written);
    EXPECT_FALSE(std::filesystem::exists(folders.library() / "library.previous.json"));
    EXPECT_EQ(alertTitle(), "");

    // Once it reads, saving resumes with every file name in place.
    *unreadable = false;
    saved.reset();
    vm->saves().save(false, false, [&](bool result) { saved = result; });
    runAudioQueue();
    EXPECT_EQ(saved, true);
    const auto manifest = savedManifest(folders);
    ASSERT_EQ(manifest.tracks.size(), 1u);
    EXPECT_EQ(manifest.tracks[0].masteredFilename, masterName);
    EXPECT_EQ(manifest.tracks[0].notes, "louder chorus");
}

// --- Play on a song that was never mastered, after the picker asked for its master ---

// The reads started by the source switch and by the play press land oldest first or newest first.
class PlayWithoutAMaster : public LateResults, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayWithoutAMaster, MastersTheSongFromItsSource) {
    const bool newestFirst = GetParam();
    // Relaunched on a song whose mastering never finished: its source is on disk, no master; the
    // library's reads wait on the pool.
    writeManifest(folders.manifest(), storedManifest({storedTrack(a, "Interrupted")}, a));
    writeClipFile(*sineClip(), folders.audio() / (a.text() + "-source.float32.wav"));
    start();
    harness.runUntilIdle();
    ASSERT_FALSE(track(a).hasMasteredAudio);
    const size_t renders = service.renders.size();

    vm->playbackFeed().setPreviewSource(PreviewSource::mastered);
    vm->playbackFeed().prepareSelectedTrackForPlayback();
    harness.runUntilIdle();
    if (newestFirst) {
        while (!harness.pool().pending().empty() && service.renders.size() == renders) {
            const size_t last = harness.pool().pending().size() - 1;
            size_t seen = 0;
            ASSERT_TRUE(
                harness.pool().runNext([&](const ManualWorkerPool::PendingJob&) { return seen++ == last; }));
            harness.runUntilIdle();
        }
    }
    runReads();

    // Nothing of a master can be read: the play press is handed to mastering, which renders the song.
    EXPECT_EQ(service.renders.size(), renders + 1);
}

INSTANTIATE_TEST_SUITE_P(Reads, PlayWithoutAMaster, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "NewestFirst" : "OldestFirst"; });

}  // namespace
}  // namespace zantoro::test
