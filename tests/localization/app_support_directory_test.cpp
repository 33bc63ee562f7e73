/*
 * Checks where the application's folders are created and how a failure is reported. The fixture
 * redirects the root into a temporary folder and lifts the redirection after each test, while the
 * last test runs without it so that XDG_DATA_HOME decides. Failure tests go through creationError,
 * which turns the thrown Error into a value they can inspect.
 */
#include "localization/app_support_directory.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/support/child_process_sandbox.h"
#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

class AppSupportDirectoryTest : public ::testing::Test {
protected:
    // The "data" folder is not created here, so the first call has to make the whole chain of
    // parents.
    void SetUp() override { setAppSupportRootForTesting(folder.path() / "data"); }
    // The override is set through a free function and outlasts the fixture object, so it must be
    // cleared or later tests would keep using a deleted folder.
    void TearDown() override { setAppSupportRootForTesting(std::nullopt); }
    testing::TemporaryFolder folder;
};

TEST_F(AppSupportDirectoryTest, CreatesOnEveryCall) {
    fs::path expected = folder.path() / "data" / "Zantoro" / "Library";
    EXPECT_EQ(appSupportDirectory("Library"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(appSupportDirectory("Library"), expected);
    // Deleting the folder between calls shows that an earlier success is not taken as proof that
    // it still exists.
    fs::remove_all(expected);
    EXPECT_EQ(appSupportDirectory("Library"), expected);
    EXPECT_TRUE(fs::is_directory(expected));
    fs::remove_all(folder.path() / "data");
    EXPECT_TRUE(fs::is_directory(appSupportDirectory("EngineRenders")));
}

// The error an alert shows: which folder, and why, in the POSIX domain with the system's number.
Error creationError(std::string_view subfolder) {
    // Catches Error alone. An exception of an unrelated type escapes and fails the calling test.
    try {
        appSupportDirectory(subfolder);
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << subfolder;
    // ADD_FAILURE records the failure but does not leave the function, so something must be
    // returned.
    return Error("", 0, "");
}

TEST_F(AppSupportDirectoryTest, FileInTheWayThrowsAnErrorNamingTheFolderAndTheReason) {
    fs::create_directories(folder.path() / "data" / "Zantoro");
    writeFileAtomically(folder.path() / "data" / "Zantoro" / "LibraryAudio", "not a folder");
    const Error error = creationError("LibraryAudio");
    EXPECT_EQ(error.domain, "POSIX");
    EXPECT_NE(error.code, 0);
    const std::string path = (folder.path() / "data" / "Zantoro" / "LibraryAudio").string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The system's reason after the colon is left open.
    EXPECT_EQ(error.description.rfind("Zantoro could not create its folder \"" + path + "\": ", 0), 0u)
        << error.description;
    EXPECT_TRUE(error.underlying);
    // The file in the way must keep its contents; creation may not replace it.
    EXPECT_EQ(readWholeFile(folder.path() / "data" / "Zantoro" / "LibraryAudio"), "not a folder");
    // A file in place of the "Zantoro" folder itself.
    setAppSupportRootForTesting(folder.path() / "other");
    fs::create_directories(folder.path() / "other");
    writeFileAtomically(folder.path() / "other" / "Zantoro", "x");
    EXPECT_EQ(creationError("Library").domain, "POSIX");
}

TEST_F(AppSupportDirectoryTest, AnUnwritableDataHomeIsReportedNotThrownAsAFileSystemError) {
    fs::create_directories(folder.path() / "locked");
    // Read and execute without write: the folder can be entered, also by another user, but nothing
    // can be created in it.
    fs::permissions(folder.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
    setAppSupportRootForTesting(folder.path() / "locked");
    // Root writes everywhere: the folder is asked for as a user without privileges.
    ZANTORO_EXPECT_CHILD_RUN(testing::runAsUnprivilegedUser([&] {
        const Error error = creationError("Library");
        EXPECT_EQ(error.code, EACCES);
        EXPECT_NE(error.description.find("Permission denied"), std::string::npos) << error.description;
    }));
    fs::permissions(folder.path() / "locked", fs::perms::owner_all);
}

TEST_F(AppSupportDirectoryTest, RejectsAnythingButOnePlainName) {
    for (const char* name : {"", ".", "..", "../Elsewhere", "a/b", "/tmp", "Library/"}) {
        const Error error = creationError(name);
        // A bad name has its own domain, so callers can tell it from a creation that the system
        // refused under "POSIX".
        EXPECT_EQ(error.domain, kAppSupportDirectoryDomain) << name;
        EXPECT_EQ(error.code, 1) << name;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "Elsewhere"));
}

TEST(AppSupportDirectoryDefault, FollowsXdgDataHome) {
    testing::TemporaryFolder folder;
    const char* saved = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards saved is used just
    // to tell whether the variable was set, since unset and empty are restored differently.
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
