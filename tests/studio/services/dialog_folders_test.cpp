#include "studio/services/dialog_folders.h"

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace zantoro
