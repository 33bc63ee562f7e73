#include "platform/system_folder.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/support/temporary_folder.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// The kernel's trees by name, however the name is written, and by where a link leads; names that only
// begin like them are ordinary folders.
TEST(SystemFolder, TheKernelsTreesByNameOrWhereALinkLeads) {
    testing::TemporaryFolder folder;
    fs::create_directory_symlink("/proc", folder.path() / "kernel");
    fs::create_directory_symlink(folder.path(), folder.path() / "back");
    fs::create_directories(folder.path() / "proc");
    struct Case {
        fs::path path;
        bool system;
    };
    const std::vector<Case> cases{
        {"/proc", true},
        {"/proc/", true},
        {"/proc/self/fd", true},
        {"/sys/kernel", true},
        {"/dev", true},
        {"/dev/shm", true},
        {"/tmp/../proc", true},
        {"//proc", true},
        {"/proc/not-there/deeper", true},
        {folder.path() / "kernel", true},
        {folder.path() / "kernel" / "self", true},
        {"/", false},
        {"/procedures", false},
        {"/devices/x", false},
        {"/home/me/sys", false},
        {"/proc/../home", false},
        {folder.path(), false},
        {folder.path() / "proc", false},
        {folder.path() / "back", false},
        {folder.path() / "not-there", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isSystemFolder(c.path), c.system) << c.path;
}

}  // namespace
}  // namespace zantoro
