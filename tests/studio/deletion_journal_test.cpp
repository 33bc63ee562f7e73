#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"
#include "studio/library/deletion_journal.h"
#include "studio/support/import_fixture.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// --- The journal file ---

TEST(DeletionJournal, EntriesSurviveARereadAndOnlyUsableOnesAreRead) {
    testing::TemporaryFolder root;
    const LibraryFolders folders = LibraryFolders::under(root.path());
    const Uuid song = Uuid::random();
    const fs::path temporary = DeletionJournal::exportTemporaryFor(root.path() / "Music" / "night.wav");
    const std::vector<DeletionEntry> written{
        {Uuid::random(),
         DeletionReason::removal,
         song,
         {song.text() + "-source.float32.wav", song.text() + "-master.float32.wav"},
         std::nullopt},
        {Uuid::random(), DeletionReason::import, Uuid::random(), {"x-source.float32.wav"}, std::nullopt},
        {Uuid::random(), DeletionReason::exportWrite, std::nullopt, {}, temporary},
    };
    {
        DeletionJournal journal(folders);
        ASSERT_TRUE(journal.load());  // none yet: nothing listed
        EXPECT_TRUE(journal.entries().empty());
        for (const auto& entry : written) journal.record(entry);
        ASSERT_TRUE(journal.settle({written[1].entryID}));
    }
    DeletionJournal reread(folders);
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(reread.entries(), (std::vector<DeletionEntry>{written[0], written[2]}));

    // What the studio never writes is never acted on: names with a folder part or longer than a file name
    // can be, a temporary that is not a full path or not of the studio's naming, an entry without its files.
    const std::string id = Uuid::random().text();
    const std::string text = R"({"entries": [
        {"entryID": ")" + id +
                             R"(", "reason": "removal", "trackID": ")" + id + R"(",
         "audioFiles": ["../library.json", "/etc/passwd", "..", "ok.wav", ")" +
                             std::string(256, 'a') + R"("]},
        {"entryID": ")" + id +
                             R"(", "reason": "import", "trackID": ")" + id + R"(", "audioFiles": []},
        {"entryID": ")" + id +
                             R"(", "reason": "export", "temporary": "relative/.a.wav.zantoro-)" + id + R"("},
        {"entryID": ")" + id +
                             R"(", "reason": "export", "temporary": "/home/me/Music/night.wav"},
        {"entryID": ")" + id +
                             R"(", "reason": "export", "temporary": "/home/me/Music/.a.wav.zantoro-)" + id +
                             R"("},
        {"entryID": ")" + id +
                             R"(", "reason": "shred", "trackID": ")" + id + R"(", "audioFiles": ["a"]},
        {"entryID": "not an id", "reason": "removal", "trackID": ")" +
                             id + R"(", "audioFiles": ["a"]}
    ]})";
    const auto entries = parseDeletionJournal(text);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].audioFiles, std::vector<std::string>{"ok.wav"});
    EXPECT_EQ(entries[1].temporary, fs::path("/home/me/Music/.a.wav.zantoro-" + id));
    EXPECT_THROW(parseDeletionJournal("[1, 2]"), std::exception);
}

TEST(DeletionJournal, AJournalThatCannotBeWrittenOrReadListsNothing) {
    testing::TemporaryFolder root;
    const LibraryFolders folders = LibraryFolders::under(root.path());
    const fs::path file = folders.libraryDirectory() / DeletionJournal::kFileName;
    DeletionJournal journal(folders);
    // A folder stands where the journal goes: the record fails and nothing is listed.
    fs::create_directories(file / "inside");
    const DeletionEntry entry{
        Uuid::random(), DeletionReason::import, Uuid::random(), {"a.wav"}, std::nullopt};
    EXPECT_THROW(journal.record(entry), Error);
    EXPECT_TRUE(journal.entries().empty());
    fs::remove_all(file);
    // A damaged journal is read as listing nothing, and left for the next change to replace.
    test::touchFile(file, "{\"entries\": [");
    EXPECT_FALSE(journal.load());
    EXPECT_TRUE(journal.entries().empty());
    EXPECT_EQ(test::fileText(file), "{\"entries\": [");
    journal.record(entry);
    EXPECT_EQ(parseDeletionJournal(test::fileText(file)), std::vector<DeletionEntry>{entry});
}

// --- Over launches: what exists after each ---

class LibraryOverLaunches : public test::ImportFixture {
protected:
    // A launch as the application makes it, its start-up work done.
    MasteringStudioViewModel& launch() {
        start();
        runAudioQueue();
        return *vm;
    }
    // A quit: pending changes saved, the library's file work finished.
    void quit() {
        vm->flushPendingChanges();
        runAudioQueue();
        kill();
    }
    // The process ends where it stands: nothing queued runs.
    void kill() {
        vm.reset();
        harness.discardAll();
    }
    // The alerts the launch shows, one after the other as the user dismisses them.
    std::vector<std::string> alertTitles() {
        std::vector<std::string> titles;
        while (vm->store().presentedError.get() && titles.size() < 8) {
            titles.push_back(vm->store().presentedError.get()->title);
            vm->store().presentedError = std::nullopt;
        }
        return titles;
    }
    std::set<Uuid> libraryIDs() const {
        std::set<Uuid> ids;
        for (const auto& track : vm->store().library.get()) ids.insert(track.id);
        return ids;
    }
    nlohmann::json manifestJson() const { return nlohmann::json::parse(test::fileText(folders.manifest())); }
    bool manifestNames(const Uuid& id) const {
        std::error_code error;
        if (!fs::is_regular_file(folders.manifest(), error)) return false;
        const auto manifest = PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
        return std::any_of(manifest.tracks.begin(), manifest.tracks.end(),
                           [&](const PersistedTrack& track) { return track.id == id; });
    }
    std::vector<DeletionEntry> journalEntries() const {
        const fs::path file = folders.library() / DeletionJournal::kFileName;
        if (!fs::exists(file)) return {};
        return parseDeletionJournal(test::fileText(file));
    }
    // Runs the file work and reads that are ready, never a job that waits for a render (the scripted
    // service answers only when told) nor an export's write.
    void runFileWork() {
        harness.runUntilIdle();
        while (harness.pool().runNext([](const ManualWorkerPool::PendingJob& job) {
            return job.label.rfind("library audio", 0) == 0 ||
                   (job.label.find("master") == std::string::npos &&
                    job.label.find("export") == std::string::npos);
        }))
            harness.runUntilIdle();
    }
    // Exports the selected song as a float WAV to `destination` through `write`, up to the write's job.
    void exportUpToTheWrite(const fs::path& destination, ExportFlow::WriteExportBeside write) {
        vm->exportFlow().setServicesWritingBeside(dialogs, std::move(write));
        vm->exportFlow().exportSelectedTrack();
        runFileWork();
        ASSERT_TRUE(vm->exportFlow().isWaitingForFormat());
        vm->exportFlow().resolveExportFormatSelection(ExportFormat::wavFloat32);
        runFileWork();
        ASSERT_TRUE(dialogs.hasSaveDialog());
        dialogs.answerSave(destination);
        runFileWork();
        // The temporary is written down before anything is made at the destination.
        ASSERT_EQ(journalEntries().size(), 1u);
        ASSERT_TRUE(journalEntries()[0].temporary);
        EXPECT_EQ(journalEntries()[0].temporary->parent_path(), destination.parent_path());
        EXPECT_FALSE(fs::exists(*journalEntries()[0].temporary));
        service.last().promise.set_value(test::ScriptedMasteringService::result());
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("export master pass"));
        runFileWork();
    }
    std::set<std::string> filesOf(const Uuid& id) const {
        std::set<std::string> names;
        for (const auto& name : audioFiles())
            if (name.rfind(id.text(), 0) == 0) names.insert(name);
        return names;
    }

    // Three songs, as a user leaves them: two mastered (the second with a Punchy version too), the third
    // imported while the studio was busy and never mastered.
    void addThreeSongsAndQuit() {
        launch();
        songs.push_back(importNow(audioFile("One.wav")));
        finishRender();
        songs.push_back(importNow(audioFile("Two.wav")));
        finishRender();
        ASSERT_TRUE(vm->renderedMasters().persist(test::sineClip(1.0, 0.6), songs[1],
                                                  MasteringOptions::defaultOptions(), DynamicsStyle::punchier,
                                                  false));
        songs.push_back(importNow(audioFile("Three.wav")));
        quit();
        ASSERT_EQ(audioFiles().size(), 6u);
    }

    std::vector<Uuid> songs;
};

// The library file damaged between two launches, in the ways disks and people damage it. At the launch
// that finds it, and at the one after (whose first save may rotate the backup), every file of every song
// is still there, and every song is in the library: read from a manifest, or listed as recovered.
struct DamageCase {
    std::string name;
    void (*damage)(const test::StudioFolders& folders, const std::vector<Uuid>& songs);
    bool toldOfRecovery;  // some song no manifest the restore read names
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class LibraryDamagedBetweenLaunches : public LibraryOverLaunches,
                                      public ::testing::WithParamInterface<DamageCase> {};

TEST_P(LibraryDamagedBetweenLaunches, EveryFileAndSongStaysOverTwoLaunches) {
    const DamageCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    const std::set<std::string> files = audioFiles();
    c.damage(folders, songs);
    const std::set<Uuid> everySong(songs.begin(), songs.end());

    launch();
    EXPECT_EQ(audioFiles(), files) << "after the first launch";
    EXPECT_EQ(libraryIDs(), everySong) << "after the first launch";
    const auto first = alertTitles();
    EXPECT_EQ(std::count(first.begin(), first.end(), "alert.libraryAudioRecovered.title"),
              c.toldOfRecovery ? 1 : 0);
    quit();

    launch();
    EXPECT_EQ(audioFiles(), files) << "after the second launch";
    EXPECT_EQ(libraryIDs(), everySong) << "after the second launch";
    const auto second = alertTitles();
    EXPECT_EQ(std::count(second.begin(), second.end(), "alert.libraryAudioRecovered.title"), 0);
    quit();
}

INSTANTIATE_TEST_SUITE_P(
    LibraryFile, LibraryDamagedBetweenLaunches,
    ::testing::Values(
        DamageCase{"Missing",
                   [](const test::StudioFolders& folders, const std::vector<Uuid>&) {
                       fs::remove(folders.manifest());
                       fs::remove(folders.backup());
                   },
                   true},
        DamageCase{"AFolder",
                   [](const test::StudioFolders& folders, const std::vector<Uuid>&) {
                       const std::string text = test::fileText(folders.manifest());
                       fs::remove(folders.manifest());
                       fs::remove(folders.backup());
                       fs::create_directories(folders.manifest());
                       test::touchFile(folders.manifest() / "library.json", text);
                   },
                   true},
        DamageCase{"CutShort",
                   [](const test::StudioFolders& folders, const std::vector<Uuid>&) {
                       const std::string text = test::fileText(folders.manifest());
                       test::touchFile(folders.manifest(), text.substr(0, text.size() / 2));
                       fs::remove(folders.backup());
                   },
                   true},
        // The library file fine but without the last song, which the backup and a manifest set aside at an
        // earlier launch name: the first save of the next launch rotates the backup.
        DamageCase{"BackupRotated",
                   [](const test::StudioFolders& folders, const std::vector<Uuid>& songs) {
                       const std::string text = test::fileText(folders.manifest());
                       test::touchFile(folders.backup(), text);
                       test::touchFile(folders.library() / "library.unreadable-20261201-101010.json",
                                       text.substr(0, text.size() - 40));
                       auto manifest = nlohmann::json::parse(text);
                       auto& tracks = manifest["tracks"];
                       tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                                                   [&](const nlohmann::json& track) {
                                                       return track["id"] == songs[2].text();
                                                   }),
                                    tracks.end());
                       test::writeManifest(folders.manifest(), manifest);
                   },
                   true},
        DamageCase{"Untouched", [](const test::StudioFolders&, const std::vector<Uuid>&) {}, false}),
    [](const auto& info) { return info.param.name; });

// A removal killed after it wrote down the song's files but before the library without the song was
// saved: the library still names the song, so nothing of it goes, then or at any later launch.
TEST_F(LibraryOverLaunches, ARemovalKilledBeforeItsSaveDeletesNothing) {
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    const std::set<std::string> files = audioFiles();
    launch();
    vm->removeTrack(songs[0]);
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("library audio"));  // the journal, first
    ASSERT_EQ(journalEntries().size(), 1u);
    EXPECT_EQ(journalEntries()[0].trackID, songs[0]);
    EXPECT_TRUE(manifestNames(songs[0]));
    kill();

    for (int launchNumber = 1; launchNumber <= 2; ++launchNumber) {
        SCOPED_TRACE(launchNumber);
        launch();
        EXPECT_EQ(audioFiles(), files);
        EXPECT_TRUE(libraryIDs().count(songs[0]));
        EXPECT_TRUE(journalEntries().empty());  // crossed off: the removal never happened
        quit();
    }
}

// Killed once the library without the song is on disk, before its files were deleted: the next start
// deletes exactly the files the journal lists, though the backup still names the song.
TEST_F(LibraryOverLaunches, ARemovalKilledAfterItsSaveIsFinishedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    launch();
    const std::set<std::string> removed = filesOf(songs[1]);
    ASSERT_EQ(removed.size(), 3u);  // source, Balanced and Punchy masters
    vm->removeTrack(songs[1]);
    harness.runUntilIdle();
    while (manifestNames(songs[1]) && harness.pool().runNextLabelled("library audio")) harness.runUntilIdle();
    ASSERT_FALSE(manifestNames(songs[1]));
    ASSERT_EQ(filesOf(songs[1]), removed);
    kill();

    std::set<std::string> kept = audioFiles();
    for (const auto& name : removed) kept.erase(name);
    for (int launchNumber = 1; launchNumber <= 2; ++launchNumber) {
        SCOPED_TRACE(launchNumber);
        launch();
        EXPECT_EQ(audioFiles(), kept);
        EXPECT_EQ(libraryIDs(), (std::set<Uuid>{songs[0], songs[2]}));
        EXPECT_TRUE(alertTitles().empty());
        EXPECT_TRUE(journalEntries().empty());
        quit();
    }
}

// An import killed while it writes (its atomic write's temporary left) or after its source is written but
// before a library names the song: the next start removes both, and nothing else.
TEST_F(LibraryOverLaunches, AnImportKilledBeforeTheLibraryNamesItLeavesNothing) {
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    const std::set<std::string> files = audioFiles();
    launch();
    vm->importAudio(audioFile("Four.wav"));
    harness.runUntilIdle();
    ASSERT_TRUE(harness.pool().runNextLabelled("library audio"));  // decoded and written; not yet added
    ASSERT_EQ(journalEntries().size(), 1u);
    ASSERT_EQ(journalEntries()[0].audioFiles.size(), 1u);
    const std::string source = journalEntries()[0].audioFiles[0];
    ASSERT_TRUE(fs::exists(folders.audio() / source));
    test::touchFile(folders.audio() / ("." + source + "." + Uuid::random().text() + ".tmp"), "half a WAV");
    kill();

    launch();
    EXPECT_EQ(audioFiles(), files);
    EXPECT_EQ(libraryIDs(), (std::set<Uuid>(songs.begin(), songs.end())));
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_TRUE(journalEntries().empty());
}

// An imported song whose library file is lost or cut short after a save named it. Its source may be the
// only copy (the user may have deleted the file they imported): it is never deleted, and the song is in the
// library at the next two launches, read from a manifest or listed as recovered. Either the import's own
// save failed (a full disk) and a later change's save named the song, or the studio was killed right after
// the import's save, before anything else ran.
enum class ImportSaved { failedThenALaterSaveWritten, killedRightAfterTheSave };
enum class LibraryFileLost { missing, cutShort };

struct ImportLossCase {
    const char* name;
    ImportSaved order;
    LibraryFileLost damage;
};

void PrintTo(const ImportLossCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportedSongSavedThenLibraryLost : public LibraryOverLaunches,
                                         public ::testing::WithParamInterface<ImportLossCase> {};

TEST_P(ImportedSongSavedThenLibraryLost, TheSongsSourceStaysAndTheSongIsListed) {
    const ImportSaved order = GetParam().order;
    const LibraryFileLost damage = GetParam().damage;
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    launch();
    const fs::path file = audioFile("Four.wav");
    Uuid four;
    if (order == ImportSaved::failedThenALaterSaveWritten) {
        // A folder stands where the library file goes: every save fails until it is gone.
        const fs::path held = folders.root.path() / "held-library.json";
        fs::rename(folders.manifest(), held);
        fs::create_directories(folders.manifest() / "blocked");
        four = importNow(file);
        ASSERT_EQ(alertTitle(), "error.librarySaveFailed.title");
        ASSERT_FALSE(manifestNames(four));
        vm->store().presentedError = std::nullopt;
        fs::remove_all(folders.manifest());
        fs::rename(held, folders.manifest());
        // The next change's save names the song.
        vm->saves().save(false, false);
        runAudioQueue();
        ASSERT_TRUE(manifestNames(four));
        quit();
    } else {
        vm->importAudio(file);
        harness.runUntilIdle();
        ASSERT_TRUE(harness.pool().runNextLabelled("library audio"));  // decoded, source written
        harness.runUntilIdle();                                        // listed; its save queued
        four = vm->store().library.get().front().id;
        ASSERT_TRUE(harness.pool().runNextLabelled("library snapshot"));
        ASSERT_TRUE(manifestNames(four));
        kill();
    }
    const std::string source = four.text() + "-source.float32.wav";
    ASSERT_TRUE(fs::exists(folders.audio() / source));
    const std::set<std::string> files = audioFiles();

    if (damage == LibraryFileLost::missing) {
        fs::remove(folders.manifest());
        fs::remove(folders.backup());
    } else {
        const std::string text = test::fileText(folders.manifest());
        ASSERT_NE(text.substr(0, text.size() / 2).find(four.text()), std::string::npos);
        test::touchFile(folders.manifest(), text.substr(0, text.size() / 2));
    }

    std::set<Uuid> everySong(songs.begin(), songs.end());
    everySong.insert(four);
    for (int launchNumber = 1; launchNumber <= 2; ++launchNumber) {
        SCOPED_TRACE(launchNumber);
        launch();
        EXPECT_EQ(audioFiles(), files);
        EXPECT_EQ(libraryIDs(), everySong);
        quit();
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ImportedSongSavedThenLibraryLost,
    ::testing::Values(ImportLossCase{"SaveFailedThenALaterOneWritten_LibraryFileMissing",
                                     ImportSaved::failedThenALaterSaveWritten, LibraryFileLost::missing},
                      ImportLossCase{"SaveFailedThenALaterOneWritten_LibraryFileCutShort",
                                     ImportSaved::failedThenALaterSaveWritten, LibraryFileLost::cutShort},
                      ImportLossCase{"KilledRightAfterTheSave_LibraryFileMissing",
                                     ImportSaved::killedRightAfterTheSave, LibraryFileLost::missing},
                      ImportLossCase{"KilledRightAfterTheSave_LibraryFileCutShort",
                                     ImportSaved::killedRightAfterTheSave, LibraryFileLost::cutShort}),
    [](const auto& info) { return std::string(info.param.name); });

// An export killed while it writes leaves its hidden temporary beside the user's file: the next start
// removes that file, the one the journal names, and leaves the user's file and every other one alone.
TEST_F(LibraryOverLaunches, AnExportKilledWhileItWritesLeavesOnlyTheUsersFiles) {
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    const fs::path music = folders.root.path() / "Music";
    const fs::path destination = music / "One-MASTERED.wav";
    test::touchFile(destination, "the user's earlier export");
    // A hidden file of the same form that the journal does not name (another studio's, the user's).
    const fs::path stranger = music / (".One-MASTERED.wav.zantoro-" + Uuid::random().text());
    test::touchFile(stranger, "not this studio's to delete");

    launch();
    vm->store().selectedTrackID = songs[0];
    runFileWork();
    struct Killed {};
    std::vector<fs::path> temporaries;
    ASSERT_NO_FATAL_FAILURE(exportUpToTheWrite(
        destination,
        [&](const Float32AudioClipPtr&, ExportFormat, const fs::path& to, const fs::path& temporary,
            const MasteringOptions&, const PremiumFinishingPack&) -> ExportReport {
            EXPECT_EQ(to, destination);
            temporaries.push_back(temporary);
            test::touchFile(temporary, "half a file");
            throw Killed{};  // the process dies here: nothing after this runs
        }));
    const fs::path recorded = *journalEntries()[0].temporary;
    ASSERT_TRUE(harness.pool().runNextLabelled("export write"));
    ASSERT_EQ(temporaries, std::vector<fs::path>{recorded});
    ASSERT_TRUE(fs::exists(recorded));
    kill();

    launch();
    EXPECT_FALSE(fs::exists(recorded));
    EXPECT_EQ(test::fileText(destination), "the user's earlier export");
    EXPECT_EQ(test::fileText(stranger), "not this studio's to delete");
    EXPECT_TRUE(journalEntries().empty());
    EXPECT_EQ(audioFiles().size(), 6u);
}

// An export that ends, written or failed, crosses its temporary off: nothing is left listed.
TEST_F(LibraryOverLaunches, AnExportThatEndsCrossesItsTemporaryOff) {
    ASSERT_NO_FATAL_FAILURE(addThreeSongsAndQuit());
    const fs::path destination = folders.root.path() / "Music" / "One-MASTERED.wav";
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "written");
        launch();
        vm->store().selectedTrackID = songs[0];
        runFileWork();
        ASSERT_NO_FATAL_FAILURE(exportUpToTheWrite(
            destination, [&](const Float32AudioClipPtr& clip, ExportFormat format, const fs::path& to,
                             const fs::path& temporary, const MasteringOptions& options,
                             const PremiumFinishingPack& pack) {
                EXPECT_EQ(journalEntries().size(), 1u);  // listed while it writes
                if (fails) throw Error("Zantoro.Export", 1, "FFmpeg export failed.");
                return ExportFlow::defaultWrite()(clip, format, to, temporary, options, pack);
            }));
        ASSERT_TRUE(harness.pool().runNextLabelled("export write"));
        runFileWork();
        EXPECT_EQ(fs::exists(destination), true);
        EXPECT_TRUE(journalEntries().empty());
        std::set<std::string> beside;
        for (const auto& entry : fs::directory_iterator(destination.parent_path()))
            beside.insert(entry.path().filename().string());
        EXPECT_EQ(beside, (std::set<std::string>{"One-MASTERED.wav", "One.wav", "Two.wav", "Three.wav"}));
        quit();
    }
}

}  // namespace
}  // namespace zantoro
