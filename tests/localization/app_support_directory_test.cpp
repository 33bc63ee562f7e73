#include "localization/app_support_directory.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

class AppSupportDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override { setAppSupportRootForTesting(folder.path() / "data"); }
    void TearDown() override { setAppSupportRootForTesting(std::nullopt); }
    testing::TemporaryFolder folder;
};

TEST_F(AppSupportDirectoryTest, CreatesOnEveryCall) {
    fs::path expected = folder.path() / "data" / "Zantoro" / "Library";
    EXPECT_EQ(appSupportDirectory("Library"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(appSupportDirectory("Library"), expected);
    fs::remove_all(expected);
    EXPECT_EQ(appSupportDirectory("Library"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    fs::remove_all(folder.path() / "data");
    EXPECT_TRUE(fs::is_directory(appSupportDirectory("EngineRenders")));
}

TEST_F(AppSupportDirectoryTest, FileInTheWayThrowsTheFileSystemError) {
    fs::create_directories(folder.path() / "data" / "Zantoro");
    writeFileAtomically(folder.path() / "data" / "Zantoro" / "LibraryAudio", "not a folder");
    EXPECT_THROW(appSupportDirectory("LibraryAudio"), fs::filesystem_error);
    EXPECT_EQ(readWholeFile(folder.path() / "data" / "Zantoro" / "LibraryAudio"), "not a folder");
    // A file in place of the "Zantoro" folder itself.
    setAppSupportRootForTesting(folder.path() / "other");
    fs::create_directories(folder.path() / "other");
    writeFileAtomically(folder.path() / "other" / "Zantoro", "x");
    EXPECT_THROW(appSupportDirectory("Library"), fs::filesystem_error);
}

TEST_F(AppSupportDirectoryTest, RejectsAnythingButOnePlainName) {
    for (const char* name : {"", ".", "..", "../Elsewhere", "a/b", "/tmp", "Library/"})
        EXPECT_THROW(appSupportDirectory(name), std::invalid_argument) << name;
    EXPECT_FALSE(fs::exists(folder.path() / "Elsewhere"));
}

TEST(AppSupportDirectoryDefault, FollowsXdgDataHome) {
    testing::TemporaryFolder folder;
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::string savedValue = saved ? saved : "";
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    EXPECT_EQ(appSupportDirectory("Uploads"), folder.path() / "Zantoro" / "Uploads");
    if (saved)
        setenv("XDG_DATA_HOME", savedValue.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zantoro
