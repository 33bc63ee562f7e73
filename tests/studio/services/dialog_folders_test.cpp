#include "studio/services/dialog_folders.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// A home folder of its own with a Music folder (the desktop's default name), never the test's working folder.
class DialogFoldersTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(music()); }
    fs::path home() const { return folder.path() / "home"; }
    fs::path music() const { return home() / "Music"; }
    EnvironmentLookup environment() const {
        return [home = home().string()](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home;
            return std::nullopt;
        };
    }
    testing::TemporaryFolder folder;
    SettingsStore settings{folder.path() / "settings.json"};
};

TEST_F(DialogFoldersTest, EachDialogOpensWhereItLastChoseAFileElseInMusicElseHome) {
    DialogFolders folders(settings, environment());
    for (auto purpose : {FileDialogPurpose::importAudio, FileDialogPurpose::exportAudio,
                         FileDialogPurpose::settingsPreset, FileDialogPurpose::unspecified})
        EXPECT_EQ(folders.startFolder(purpose), music()) << rawValue(purpose);

    const fs::path mixes = folder.path() / "Mixes";
    const fs::path masters = folder.path() / "Masters";
    fs::create_directories(mixes);
    fs::create_directories(masters);
    folders.remember(FileDialogPurpose::importAudio, mixes / "Night Drive.wav");
    folders.remember(FileDialogPurpose::exportAudio, masters / "Night_Drive-MASTERED-WAV24.wav");
    folders.remember(FileDialogPurpose::unspecified, mixes / "other.wav");
    EXPECT_EQ(folders.startFolder(FileDialogPurpose::importAudio), mixes);
    EXPECT_EQ(folders.startFolder(FileDialogPurpose::exportAudio), masters)
        << "an export goes where the last went";
    EXPECT_EQ(folders.startFolder(FileDialogPurpose::settingsPreset), music());
    EXPECT_EQ(folders.startFolder(FileDialogPurpose::unspecified), music());

    // The next launch opens there too.
    SettingsStore reread(settings.path());
    DialogFolders next(reread, environment());
    EXPECT_EQ(next.startFolder(FileDialogPurpose::importAudio), mixes);

    // A folder that went away is not offered; without a Music folder, home.
    fs::remove_all(mixes);
    EXPECT_EQ(next.startFolder(FileDialogPurpose::importAudio), music());
    fs::remove_all(music());
    EXPECT_EQ(next.startFolder(FileDialogPurpose::importAudio), home());
    EXPECT_EQ(next.startFolder(FileDialogPurpose::exportAudio), masters);
}

// A kept folder is checked each time a dialog opens: one in the kernel's trees (kept by an older studio,
// which remembered a folder as the dialog answered, or written by hand), one that went away, one that is a
// file or not a full path is never where a dialog opens; nor, for a save dialog, one that takes no file.
TEST_F(DialogFoldersTest, AKeptFolderThatCannotTakeTheFileIsNeverWhereADialogOpens) {
    const fs::path refusing = folder.path() / "Read-only";
    fs::create_directories(refusing);
    fs::create_directory_symlink("/proc", folder.path() / "kernel");
    std::ofstream(folder.path() / "a file") << "x";
    std::vector<fs::path> probed;
    DialogFolders folders(settings, environment(), [&](const fs::path& candidate) {
        probed.push_back(candidate);
        return candidate == refusing ? EROFS : 0;
    });
    struct Case {
        std::string kept;
        fs::path open;  // where an open dialog opens
        fs::path save;  // where a save dialog opens
    };
    const std::vector<Case> cases{
        {"/proc", music(), music()},
        {"/proc/self/fd", music(), music()},
        {"/sys/kernel", music(), music()},
        {"/dev", music(), music()},
        {"/dev/shm", music(), music()},
        {(folder.path() / "kernel").string(), music(), music()},
        {(folder.path() / "gone").string(), music(), music()},
        {(folder.path() / "a file").string(), music(), music()},
        {"Music", music(), music()},
        {"", music(), music()},
        // Fine to open a file from; a save there would be refused.
        {refusing.string(), refusing, music()},
        {folder.path().string(), folder.path(), folder.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kept);
        for (auto purpose : {FileDialogPurpose::importAudio, FileDialogPurpose::exportAudio,
                             FileDialogPurpose::settingsPreset}) {
            settings.setString(DialogFolders::settingsKey(purpose), c.kept);
            EXPECT_EQ(folders.startFolder(purpose), c.open) << rawValue(purpose);
            EXPECT_EQ(folders.startFolder(purpose, DialogFolders::Kind::save), c.save) << rawValue(purpose);
        }
    }
    // A folder is tried for a save only: opening never makes a file anywhere.
    probed.clear();
    settings.setString(DialogFolders::settingsKey(FileDialogPurpose::importAudio), folder.path().string());
    EXPECT_EQ(folders.startFolder(FileDialogPurpose::importAudio), folder.path());
    EXPECT_TRUE(probed.empty());

    // A file taken from a system folder is not kept; the folder kept before stays, in the file too.
    settings.setString(DialogFolders::settingsKey(FileDialogPurpose::exportAudio), folder.path().string());
    for (const char* file : {"/proc/x.wav", "/sys/x.wav", "/dev/x.wav", "/proc/self/cwd/x.wav"})
        folders.remember(FileDialogPurpose::exportAudio, file);
    folders.remember(FileDialogPurpose::exportAudio, folder.path() / "kernel" / "x.wav");
    EXPECT_EQ(folders.startFolder(FileDialogPurpose::exportAudio, DialogFolders::Kind::save), folder.path());
    SettingsStore reread(settings.path());
    EXPECT_EQ(reread.string(DialogFolders::settingsKey(FileDialogPurpose::exportAudio)),
              folder.path().string());
}

// Without a Music folder fit for it (none, a system folder, one that takes no file for a save), home.
TEST_F(DialogFoldersTest, AMusicFolderThatCannotTakeTheFileGivesWayToHome) {
    const std::vector<std::string> musicFolders{"/proc", "/dev/shm", music().string()};
    for (const std::string& musicFolder : musicFolders) {
        SCOPED_TRACE(musicFolder);
        DialogFolders folders(
            settings,
            [&](std::string_view name) -> std::optional<std::string> {
                if (name == "HOME") return home().string();
                if (name == "XDG_MUSIC_DIR") return musicFolder;
                return std::nullopt;
            },
            [&](const fs::path& candidate) { return candidate == music() ? EACCES : 0; });
        EXPECT_EQ(folders.startFolder(FileDialogPurpose::exportAudio, DialogFolders::Kind::save), home());
    }
}

}  // namespace
}  // namespace zantoro
