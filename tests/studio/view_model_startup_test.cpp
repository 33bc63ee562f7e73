#include <gtest/gtest.h>

#include "studio/support/english_texts.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

class ViewModelStartUp : public test::ViewModelFixture {};

TEST_F(ViewModelStartUp, EmptyLibrary) {
    auto& model = start();
    EXPECT_TRUE(model.store().library->empty());
    EXPECT_FALSE(model.store().selectedTrackID.get());
    EXPECT_EQ(model.store().previewSource.get(), PreviewSource::original);
    EXPECT_EQ(model.store().options.get(), MasteringOptions::defaultOptions());
    EXPECT_FALSE(model.player().isPlaying());
    EXPECT_FALSE(model.store().presentedError.get());
    EXPECT_TRUE(folders.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(folders.manifest()));  // nothing to save
}

TEST_F(ViewModelStartUp, RestoredSelectionWithStoredMasteredSourceTurnsOriginal) {
    const Uuid a = Uuid::random(), b = Uuid::random();
    auto first = storeTrack(a, "A", true);
    auto second = storeTrack(b, "B", true);
    second["previewSource"] = "Mastered";
    test::writeManifest(folders.manifest(), test::storedManifest({first, second}, b));
    const std::string onDisk = test::fileText(folders.manifest());

    auto& model = start();
    EXPECT_EQ(model.store().selectedTrackID.get(), b);
    EXPECT_EQ(model.store().previewSource.get(), PreviewSource::original);
    EXPECT_EQ(model.store().library.get()[1].previewSource, PreviewSource::original);
    // The save of that change found no persistable track (no reference yet) and was refused.
    EXPECT_EQ(folders.countLines("Zantoro skipped an empty library snapshot"), 1u);
    EXPECT_EQ(test::fileText(folders.manifest()), onDisk);
    EXPECT_EQ(model.store().audioReferences.size(), 2u);
    EXPECT_TRUE(model.store().originalClips.empty());
    // The selection is activated at once: nothing is resident, so the player stays stopped.
    EXPECT_FALSE(model.player().playbackState().hasBuffer());
    // The next save brings the change to disk.
    model.flushPendingChanges();
    saveLibrary();
    const auto saved = nlohmann::json::parse(test::fileText(folders.manifest()));
    EXPECT_EQ(saved["tracks"][1]["previewSource"], "Original Track");
}

TEST_F(ViewModelStartUp, UnreadableLibraryIsSetAsideAndTheUserToldOnce) {
    const auto english = std::make_shared<testing::EnglishTexts>();
    text = [english](std::string_view key) { return english->text(key); };
    test::touchFile(folders.manifest(), "{\"tracks\": [");
    auto& model = start();
    ASSERT_TRUE(model.store().presentedError.get());
    EXPECT_EQ(model.store().presentedError.get()->title, english->text("error.libraryUnreadable.title"));
    // No backup: the studio starts empty and says so.
    EXPECT_TRUE(model.store().library->empty());
    std::vector<std::filesystem::path> setAside;
    for (const auto& entry : std::filesystem::directory_iterator(folders.library()))
        if (entry.path().filename().string().starts_with("library.unreadable-"))
            setAside.push_back(entry.path());
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(model.store().presentedError.get()->message,
              english->text("alert.libraryUnreadable.startedEmpty", {{"file", setAside[0].string()}}));
    EXPECT_FALSE(std::filesystem::exists(folders.manifest()));
    vm.reset();
    // The next launch finds nothing unreadable and says nothing.
    EXPECT_FALSE(start().store().presentedError.get());
}

// A damaged library file beside a good backup: the backup's songs are on screen, and the alert says that
// the backup was loaded and where the damaged file is kept, in the interface language.
TEST_F(ViewModelStartUp, ADamagedLibraryFileWithAGoodBackupSaysTheBackupWasLoaded) {
    for (const std::string language : {"en", "de", "ja", "ar"}) {
        SCOPED_TRACE(language);
        const auto texts = std::make_shared<testing::EnglishTexts>();
        texts->useLanguage(language);
        text = [texts](std::string_view key) { return texts->text(key); };
        const Uuid a = Uuid::random();
        test::writeManifest(folders.backup(), test::storedManifest({storeTrack(a, "From Backup")}, a));
        test::touchFile(folders.manifest(), "{\"tracks\": [");

        auto& model = start();
        ASSERT_EQ(model.store().library->size(), 1u);
        EXPECT_EQ(model.store().library.get()[0].name, "From Backup");
        std::vector<std::filesystem::path> setAside;
        for (const auto& entry : std::filesystem::directory_iterator(folders.library()))
            if (entry.path().filename().string().starts_with("library.unreadable-"))
                setAside.push_back(entry.path());
        ASSERT_EQ(setAside.size(), 1u);
        EXPECT_EQ(setAside[0].parent_path(), folders.manifest().parent_path()) << "kept beside the library";
        ASSERT_TRUE(model.store().presentedError.get());
        EXPECT_EQ(model.store().presentedError.get()->title, texts->text("error.libraryUnreadable.title"));
        EXPECT_EQ(model.store().presentedError.get()->message,
                  texts->text("alert.libraryUnreadable.backupLoaded", {{"file", setAside[0].string()}}));
        EXPECT_NE(model.store().presentedError.get()->message,
                  texts->text("alert.libraryUnreadable.startedEmpty", {{"file", setAside[0].string()}}));
        vm.reset();
        harness.discardAll();
        for (const auto& path : setAside) std::filesystem::remove(path);
        std::filesystem::remove(folders.manifest());
        // The next round's library is another one: this round's song is not left to be found unnamed.
        std::filesystem::remove_all(folders.audio());
        std::filesystem::create_directories(folders.audio());
    }
}

TEST_F(ViewModelStartUp, SkippedTracksAreWrittenBackBySaves) {
    const Uuid a = Uuid::random();
    auto future = test::storedTrack(Uuid::random(), "Airy", "Airy");
    test::writeManifest(folders.manifest(), test::storedManifest({storeTrack(a, "A"), future}, a));
    auto& model = start();
    EXPECT_EQ(model.store().library->size(), 1u);
    ASSERT_EQ(model.saves().carriedTracks().size(), 1u);
    EXPECT_TRUE(model.saves().isHeldByCarriedTrack(Uuid::parse(future["id"].get<std::string>()).value()));
    ASSERT_TRUE(saveLibrary());
    const auto saved = nlohmann::json::parse(test::fileText(folders.manifest()));
    ASSERT_EQ(saved["tracks"].size(), 2u);
    EXPECT_EQ(saved["tracks"][1], future);
}

TEST_F(ViewModelStartUp, OneViewModelPerProcess) {
    start();
    EXPECT_THROW(MasteringStudioViewModel(StudioDependencies{harness.runtime(), service, player, settings,
                                                             folders.folders(), folders.diagnostics(),
                                                             test::StudioFolders::keys()}),
                 Error);
    vm.reset();
    EXPECT_NO_THROW(start());
}

TEST_F(ViewModelStartUp, BannerLivesTwoPointSixSecondsAndANewerOneRestartsTheTimer) {
    auto& model = start();
    model.alerts().showBanner(BannerMessage{Uuid::random(), "first", "checkmark"});
    harness.advance(1s);
    const BannerMessage second{Uuid::random(), "second", "checkmark"};
    model.alerts().showBanner(second);
    harness.advance(1600ms);  // the first banner's timer would have ended here
    EXPECT_EQ(model.store().banner.get(), second);
    harness.advance(999ms);
    EXPECT_EQ(model.store().banner.get(), second);
    harness.advance(1ms);
    EXPECT_FALSE(model.store().banner.get());
}

TEST_F(ViewModelStartUp, ObserversAndCoarseChanges) {
    const Uuid a = Uuid::random();
    test::writeManifest(folders.manifest(), test::storedManifest({storeTrack(a, "A")}, a));
    auto& model = start();
    std::vector<StudioChange> changes;
    model.observeChanges([&](StudioChange change) { changes.push_back(change); });
    auto count = [&](StudioChange kind) { return std::count(changes.begin(), changes.end(), kind); };

    // Equal values still run the observers: an identical options assignment schedules the write-back.
    model.store().options = model.store().options.get();
    EXPECT_TRUE(model.controls().pendingLiveOptionsSelectionSync().has_value());
    EXPECT_EQ(count(StudioChange::controls), 1);

    // Loudness match to its current value only notifies; a new value reaches the player.
    model.player().playbackState().setPlaybackGain(0.5f);
    model.store().loudnessMatchEnabled = false;
    EXPECT_FLOAT_EQ(model.player().playbackState().playbackGain(), 0.5f);
    model.store().loudnessMatchEnabled = true;
    EXPECT_FLOAT_EQ(model.player().playbackState().playbackGain(), 1.0f);
    EXPECT_EQ(count(StudioChange::controls), 3);

    changes.clear();
    model.alerts().showBanner(BannerMessage{Uuid::random(), "x", "y"});
    EXPECT_EQ(changes, std::vector<StudioChange>{StudioChange::notices});

    // A change of one track made in place: one library change, and its observers see the changed track.
    changes.clear();
    std::vector<std::string> seenNotes;
    model.observeChanges([&](StudioChange change) {
        if (change == StudioChange::library) seenNotes.push_back(model.store().library->front().notes);
    });
    model.store().library.update(model.store().library->front().id,
                         [](MasterTrack& track) { track.notes = "Check the low end"; });
    EXPECT_EQ(changes, std::vector<StudioChange>{StudioChange::library});
    EXPECT_EQ(seenNotes, std::vector<std::string>{"Check the low end"});
}

TEST_F(ViewModelStartUp, FlushPendingChangesSavesAtQuit) {
    const Uuid a = Uuid::random(), b = Uuid::random();
    test::writeManifest(folders.manifest(),
                        test::storedManifest({storeTrack(a, "A"), storeTrack(b, "B")}, a));
    auto& model = start();
    model.selectTrack(b);
    EXPECT_TRUE(model.saves().isSavePending());
    model.flushPendingChanges();
    EXPECT_FALSE(model.saves().isSavePending());
    EXPECT_EQ(savedSelection(), b);
}

// Notes typed into the editor and never saved (the editor closed by a click elsewhere, on two songs) are
// the songs' notes after the quit and the next launch, cut to the notes' limit as Save cuts them; a draft
// that equals the stored notes changes nothing.
TEST_F(ViewModelStartUp, NotesTypedAndNotSavedAreKeptAtQuit) {
    const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
    auto withNotes = storeTrack(c, "C");
    withNotes["notes"] = "Already saved";
    test::writeManifest(folders.manifest(),
                        test::storedManifest({storeTrack(a, "A"), storeTrack(b, "B"), withNotes}, a));
    auto& model = start();
    model.controls().keepTrackNotesDraft(a, "Vocal too hot at 1:20");
    model.controls().keepTrackNotesDraft(b, std::string(9000, 'x'));
    model.controls().keepTrackNotesDraft(c, "Already saved");
    EXPECT_FALSE(model.saves().isSavePending());  // typing alone writes nothing
    model.flushPendingChanges();
    EXPECT_FALSE(model.controls().trackNotesDraft(a));

    vm.reset();
    auto& relaunched = start();
    EXPECT_EQ(relaunched.store().library.find(a)->notes, "Vocal too hot at 1:20");
    EXPECT_EQ(relaunched.store().library.find(b)->notes, std::string(8000, 'x'));
    EXPECT_EQ(relaunched.store().library.find(c)->notes, "Already saved");
}

}  // namespace
}  // namespace zantoro
