#include <sys/stat.h>

#include "model/persisted_library_manifest.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "studio/library/library_leftovers.h"
#include "studio/support/english_texts.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

TEST(LibraryLeftovers, TemporaryNamesOfAtomicWrites) {
    const std::string id = Uuid::random().text();
    EXPECT_TRUE(isAtomicWriteTemporaryName(".library.json." + id + ".tmp"));
    EXPECT_TRUE(isAtomicWriteTemporaryName("." + id + "-source.float32.wav." + id + ".tmp"));
    EXPECT_FALSE(isAtomicWriteTemporaryName("library.json." + id + ".tmp"));  // not hidden
    EXPECT_FALSE(isAtomicWriteTemporaryName(".." + id + ".tmp"));             // no name
    EXPECT_FALSE(isAtomicWriteTemporaryName(".notes.tmp"));
    EXPECT_FALSE(isAtomicWriteTemporaryName(".library.json.not-an-id-at-all-but-36-chars-long.tmp"));
}

// What a killed studio leaves: temporaries of its atomic writes beside the manifest and the audio, and the
// audio of a song whose library save never came (or of a removed song whose files were not yet deleted).
class StartUpSweep : public test::ViewModelFixture {
protected:
    // The alerts are read as the user reads them.
    StartUpSweep() {
        text = [english = english](std::string_view key) { return english->text(key); };
    }
    std::shared_ptr<testing::EnglishTexts> english = std::make_shared<testing::EnglishTexts>();

    std::set<std::string> entries(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::string temporaryName(const std::string& target) const {
        return "." + target + "." + Uuid::random().text() + ".tmp";
    }
};

TEST_F(StartUpSweep, TemporariesAndAudioNoLibraryNamesAreRemovedAndEverythingNamedStays) {
    const Uuid kept = Uuid::random(), mastered = Uuid::random(), orphan = Uuid::random();
    const Uuid carried = Uuid::random();
    auto future = test::storedTrack(carried, "Airy", "Airy");  // a version this build cannot read
    test::writeManifest(
        folders.manifest(),
        test::storedManifest({storeTrack(kept, "Kept"), storeTrack(mastered, "M", true), future}, kept));
    const std::string manifest = test::fileText(folders.manifest());
    // The carried track's files, and a version master the manifest does not name (a track's own id).
    test::touchFile(folders.audio() / (carried.text() + "-source.float32.wav"));
    test::touchFile(folders.audio() / (mastered.text() + "-dense-master.float32.wav"));
    // Leftovers: an orphan source and master, temporaries in both folders, and a user's own file.
    test::writeClipFile(*test::sineClip(), folders.audio() / (orphan.text() + "-source.float32.wav"));
    test::writeClipFile(*test::sineClip(1.0, 0.8), folders.audio() / (orphan.text() + "-master.float32.wav"));
    test::touchFile(folders.audio() / temporaryName(orphan.text() + "-source.float32.wav"));
    test::touchFile(folders.library() / temporaryName("library.json"), manifest.substr(0, 40));
    test::touchFile(folders.library() / temporaryName("library.previous.json"));
    test::touchFile(folders.audio() / "README.txt");

    auto& model = start();
    // The orphan's audio is the user's all the same: no journal lists it, so it stays, listed again.
    ASSERT_EQ(model.store().library->size(), 3u);
    EXPECT_EQ(model.store().library.get()[2].id, orphan);
    EXPECT_EQ(entries(folders.audio()),
              (std::set<std::string>{
                  kept.text() + "-source.float32.wav", mastered.text() + "-source.float32.wav",
                  mastered.text() + "-master.float32.wav", mastered.text() + "-dense-master.float32.wav",
                  carried.text() + "-source.float32.wav", orphan.text() + "-source.float32.wav",
                  orphan.text() + "-master.float32.wav", "README.txt"}));
    EXPECT_EQ(entries(folders.library()), (std::set<std::string>{"library.json", "library.previous.json"}));
    EXPECT_EQ(test::fileText(folders.backup()), manifest);
    EXPECT_EQ(folders.countLines("Zantoro finished what an interrupted session left"), 1u);
}

// A source no library names and no journal lists (a studio without the journal was killed before its first
// save): it is the user's audio, kept and listed as a song waiting to be mastered.
TEST_F(StartUpSweep, AnUnrecordedSourceNoLibraryNamesIsKeptAndListed) {
    const Uuid orphan = Uuid::random();
    test::writeClipFile(*test::sineClip(), folders.audio() / (orphan.text() + "-source.float32.wav"));
    auto& model = start();
    EXPECT_EQ(entries(folders.audio()), (std::set<std::string>{orphan.text() + "-source.float32.wav"}));
    ASSERT_EQ(model.store().library->size(), 1u);
    const MasterTrack& song = model.store().library.get()[0];
    EXPECT_EQ(song.id, orphan);
    EXPECT_EQ(song.name, "Recovered Song 1");
    EXPECT_TRUE(song.hasOriginalAudio);
    EXPECT_FALSE(song.hasMasteredAudio);
    EXPECT_EQ(song.stage, RenderStage::idle);
    EXPECT_DOUBLE_EQ(song.duration, 1.0);
    EXPECT_EQ(model.store().selectedTrackID.get(), orphan);
}

// A manifest that could not be read may name any file: nothing of the audio goes, only temporaries.
TEST_F(StartUpSweep, NoAudioIsRemovedWhenTheLibraryCouldNotBeReadWhole) {
    const Uuid unknown = Uuid::random();
    test::touchFile(folders.manifest(), "{\"tracks\": [");
    test::touchFile(folders.audio() / (unknown.text() + "-source.float32.wav"));
    const std::string temporary = temporaryName("library.json");
    test::touchFile(folders.audio() / temporary);
    start();
    EXPECT_EQ(entries(folders.audio()), (std::set<std::string>{unknown.text() + "-source.float32.wav"}));
}

// The library file replaced by a folder or a FIFO (neither can be read, and every save would fail on it):
// set aside as a damaged file is, the user told, the backup restored and the next save writes a file.
TEST_F(StartUpSweep, LibraryFileThatIsAFolderOrAFifoIsSetAsideAndTheBackupRestored) {
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "folder");
        const Uuid a = Uuid::random();
        test::writeManifest(folders.backup(), test::storedManifest({storeTrack(a, "From Backup")}, a));
        fs::remove_all(folders.manifest());
        if (fifo)
            ASSERT_EQ(::mkfifo(folders.manifest().c_str(), 0644), 0);
        else
            fs::create_directories(folders.manifest() / "inside");

        auto& model = start();
        ASSERT_EQ(model.store().library->size(), 1u);
        EXPECT_EQ(model.store().library.get()[0].id, a);
        ASSERT_TRUE(model.store().presentedError.get());
        EXPECT_EQ(model.store().presentedError.get()->title, english->text("error.libraryUnreadable.title"));
        EXPECT_NE(model.store().presentedError.get()->message.find("library.unreadable-"), std::string::npos);
        EXPECT_NE(model.store().presentedError.get()->message.find("loaded its backup"), std::string::npos)
            << model.store().presentedError.get()->message;
        EXPECT_FALSE(fs::exists(folders.manifest()));
        // The backup's songs keep their audio: the set-aside file might have named more.
        EXPECT_TRUE(fs::exists(folders.audio() / (a.text() + "-source.float32.wav")));
        ASSERT_TRUE(saveLibrary());
        EXPECT_TRUE(fs::is_regular_file(folders.manifest()));
        vm.reset();
        harness.discardAll();
        std::vector<fs::path> setAside;
        for (const auto& entry : fs::directory_iterator(folders.library()))
            if (entry.path().filename().string().find("unreadable") != std::string::npos)
                setAside.push_back(entry.path());
        for (const auto& path : setAside) fs::remove_all(path);
        // The next round's library is another one: this round's song is not left to be found unnamed.
        fs::remove_all(folders.audio());
        fs::create_directories(folders.audio());
    }
}

// No audio goes at start-up by inference from what the manifests happen to name. Three songs: A is named
// by library.json; B by another manifest only (the backup, a manifest set aside at an earlier launch, or
// none of them); C by none. Each case says which manifests exist and which files each song has: every
// file stays, and the songs the restored library does not name come back as recovered songs.
enum class Has { nothing, source, sourceAndMaster, masterOnly };
struct SweepCase {
    std::string name;
    bool live;      // library.json names A
    bool backup;    // library.previous.json names A and B
    bool setAside;  // a damaged manifest set aside at an earlier launch names B
    Has a, b, c;
    std::set<char> recovered;  // listed back into the library
};

void PrintTo(const SweepCase& c, std::ostream* os) {
    *os << c.name;
}

class StartUpSweepTable : public StartUpSweep, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(StartUpSweepTable, KeepsEveryFileNoJournalListsAndListsTheSongsNoLibraryNames) {
    const SweepCase& c = GetParam();
    const Uuid a = Uuid::random(), b = Uuid::random(), songC = Uuid::random();
    const std::map<char, std::pair<Uuid, Has>> songs{{'A', {a, c.a}}, {'B', {b, c.b}}, {'C', {songC, c.c}}};
    std::set<std::string> expected;
    for (const auto& [song, entry] : songs) {
        const auto& [id, has] = entry;
        std::vector<std::string> names;
        if (has == Has::source || has == Has::sourceAndMaster)
            names.push_back(id.text() + "-source.float32.wav");
        if (has == Has::sourceAndMaster) names.push_back(id.text() + "-master.float32.wav");
        if (has == Has::masterOnly) names.push_back(id.text() + "-punchy-master.float32.wav");
        for (const auto& name : names) {
            test::writeClipFile(*test::sineClip(), folders.audio() / name);
            expected.insert(name);
        }
    }
    auto named = [](const Uuid& id, const std::string& name) {
        auto track = test::storedTrack(id, name);
        track["hasMasteredAudio"] = true;
        track["masteredFilename"] = id.text() + "-master.float32.wav";
        return track;
    };
    if (c.live) test::writeManifest(folders.manifest(), test::storedManifest({named(a, "A")}, a));
    if (c.backup)
        test::writeManifest(folders.backup(), test::storedManifest({named(a, "A"), named(b, "B")}, a));
    if (c.setAside) {
        // Cut short, as a kill or a bad disk leaves it: it cannot be decoded, but names B all the same.
        const std::string whole = test::storedManifest({named(b, "B")}, b).dump();
        test::touchFile(folders.library() / "library.unreadable-20261201-101010.json",
                        whole.substr(0, whole.size() - 12));
    }

    auto& model = start();
    EXPECT_EQ(entries(folders.audio()), expected);
    std::set<char> recovered;
    for (const MasterTrack& track : model.store().library.get())
        for (const auto& [song, entry] : songs)
            if (track.id == entry.first && track.name.rfind("Recovered Song", 0) == 0) recovered.insert(song);
    EXPECT_EQ(recovered, c.recovered);
}

INSTANTIATE_TEST_SUITE_P(
    ManifestsAndFiles, StartUpSweepTable,
    ::testing::Values(
        SweepCase{"OnlyTheLibraryNamesItsSongs",
                  true,
                  false,
                  false,
                  Has::sourceAndMaster,
                  Has::nothing,
                  Has::sourceAndMaster,
                  {'C'}},
        SweepCase{"SetAsideManifestNamesASong",
                  true,
                  false,
                  true,
                  Has::source,
                  Has::sourceAndMaster,
                  Has::source,
                  {'B', 'C'}},
        SweepCase{"BackupNamesASong",
                  true,
                  true,
                  false,
                  Has::sourceAndMaster,
                  Has::sourceAndMaster,
                  Has::sourceAndMaster,
                  {'B', 'C'}},
        SweepCase{"BackupAndSetAsideWithoutTheLibrary",
                  false,
                  true,
                  true,
                  Has::nothing,
                  Has::source,
                  Has::source,
                  {'C'}},
        SweepCase{"NoManifestSongsWithAMaster",
                  false,
                  false,
                  false,
                  Has::nothing,
                  Has::sourceAndMaster,
                  Has::source,
                  {'B', 'C'}},
        SweepCase{"NoManifestALoneVersionMaster",
                  false,
                  false,
                  false,
                  Has::masterOnly,
                  Has::nothing,
                  Has::source,
                  {'A', 'C'}},
        SweepCase{
            "NoManifestLoneSources", false, false, false, Has::source, Has::source, Has::nothing, {'A', 'B'}},
        SweepCase{"OnlyASetAsideManifest",
                  false,
                  false,
                  true,
                  Has::sourceAndMaster,
                  Has::source,
                  Has::source,
                  {'A', 'B', 'C'}}),
    [](const auto& info) { return info.param.name; });

// An import's journal entry left by a kill or an older build after a save had named the song: a manifest on
// disk that names the song (the backup, or one set aside as unreadable, cut short or not) keeps its source,
// crosses the entry off and lists the song as found; only when none names it does the source go.
TEST(StartUpSweepOfImports, AnImportsSourceStaysWhileAnyManifestOnDiskNamesTheSong) {
    struct Case {
        const char* name;
        const char* manifestFile;  // the manifest naming the song; none: no manifest names it
        bool cutShort;
        bool readWhole;
        bool kept;
    };
    const Case cases[] = {
        {"no manifest names it", nullptr, false, true, false},
        {"the backup names it", "library.previous.json", false, true, true},
        {"the library file set aside at this launch", "library.unreadable-20261216-120000.json", true, false,
         true},
        {"a backup set aside at an earlier launch", "library.previous.unreadable-20261201-101010-1.json",
         false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::StudioFolders folders;
        const Uuid song = Uuid::random(), other = Uuid::random();
        const std::string source = song.text() + "-source.float32.wav";
        test::writeClipFile(*test::sineClip(), folders.audio() / source);
        test::writeManifest(folders.manifest(), test::storedManifest({test::storedTrack(other, "Other")}));
        if (c.manifestFile) {
            const std::string text =
                test::storedManifest({test::storedTrack(song, "Song"), test::storedTrack(other, "Other")})
                    .dump(2);
            test::touchFile(folders.library() / c.manifestFile,
                            c.cutShort ? text.substr(0, text.size() / 2) : text);
        }
        DeletionJournal journal(folders.folders());
        journal.record({Uuid::random(), DeletionReason::import, song, {source}, std::nullopt});

        LibraryFilesInUse inUse;
        inUse.trackIDs.insert(other);
        inUse.fileNames.insert(other.text() + "-source.float32.wav");
        const LibraryStartUpSweep sweep =
            sweepLibraryAtStartUp(folders.folders(), journal, inUse, c.readWhole);
        EXPECT_EQ(fs::exists(folders.audio() / source), c.kept);
        EXPECT_TRUE(journal.entries().empty());
        const std::vector<UnnamedSongAudio> listed =
            c.kept ? std::vector<UnnamedSongAudio>{{song, {source}}} : std::vector<UnnamedSongAudio>{};
        EXPECT_EQ(sweep.unnamed, listed);
        DeletionJournal reread(folders.folders());
        ASSERT_TRUE(reread.load());
        EXPECT_TRUE(reread.entries().empty());
    }
}

// Songs found unnamed are told once, in the window, with where their audio is: the next launch finds them
// named by the library the first one saved.
TEST_F(StartUpSweep, UnnamedSongsAreListedAndToldOnce) {
    const Uuid a = Uuid::random();
    test::writeClipFile(*test::sineClip(), folders.audio() / (a.text() + "-source.float32.wav"));
    test::writeClipFile(*test::sineClip(1.0, 0.8), folders.audio() / (a.text() + "-master.float32.wav"));
    test::writeClipFile(*test::sineClip(1.0, 0.7),
                        folders.audio() / (a.text() + "-dense-master.float32.wav"));
    auto& model = start();
    ASSERT_TRUE(model.store().presentedError.get());
    EXPECT_EQ(model.store().presentedError.get()->title, english->text("alert.libraryAudioRecovered.title"));
    EXPECT_EQ(
        model.store().presentedError.get()->message,
        english->text("alert.libraryAudioRecovered", {{"count", "1"}, {"folder", folders.audio().string()}}));
    ASSERT_EQ(model.store().library->size(), 1u);
    const MasterTrack& song = model.store().library.get()[0];
    EXPECT_TRUE(song.hasMasteredAudio);
    EXPECT_EQ(song.stage, RenderStage::ready);
    EXPECT_EQ(song.options.dynamics, DynamicsStyle::moreDynamic);
    const auto& reference = model.store().audioReferences.at(a);
    EXPECT_EQ(reference.masteredFilename, a.text() + "-master.float32.wav");
    EXPECT_EQ(reference.masteredVersionFilenames.size(), 2u);
    EXPECT_EQ(PersistedLibraryManifest::fromFileBytes(test::fileText(folders.manifest())).tracks.size(), 1u);

    vm.reset();
    harness.discardAll();
    auto& again = start();
    EXPECT_FALSE(again.store().presentedError.get());
    ASSERT_EQ(again.store().library->size(), 1u);
    EXPECT_EQ(again.store().library.get()[0].name, "Recovered Song 1");
    EXPECT_EQ(entries(folders.audio()).size(), 3u);
}

TEST_F(StartUpSweep, SongsThisBuildCannotReadAreCountedOnceAndKept) {
    const Uuid a = Uuid::random();
    auto first = test::storedTrack(Uuid::random(), "Airy", "Airy");
    auto second = test::storedTrack(Uuid::random(), "Other", "Airy");
    test::writeManifest(folders.manifest(), test::storedManifest({storeTrack(a, "A"), first, second}, a));
    auto& model = start();
    ASSERT_TRUE(model.store().presentedError.get());
    EXPECT_EQ(model.store().presentedError.get()->title, english->text("error.libraryUnreadable.title"));
    EXPECT_EQ(model.store().presentedError.get()->message,
              english->text("alert.libraryUnreadable.songsKept", {{"count", "2"}}));
    EXPECT_NE(model.store().presentedError.get()->message.find("kept unchanged"), std::string::npos);
    EXPECT_EQ(model.saves().carriedTracks().size(), 2u);
}

}  // namespace
}  // namespace zantoro
