/*
 * Tests userMusicFolder() against home folders built on disk. A table row says which folders
 * exist, what user-dirs.dirs contains and which variables are set. The loop builds that home in a
 * fresh temporary folder, hands the variables over through a lookup function instead of the
 * process's environment, and compares the answer with the expected folder.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/support/temporary_folder.h"
#include "platform/user_folders.h"

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// Where the desktop keeps the user's music, as a home folder arranges it (folders made, user-dirs.dirs
// written, variables set) and what the lookup answers.
TEST(UserMusicFolder, FollowsTheDesktopsNameForItElseMusicElseNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;  // made below the home folder
        // Without a value no user-dirs.dirs is written at all, which differs from a file that
        // lacks the music line.
        std::optional<std::string> userDirs;
        std::map<std::string, std::string> variables;  // "{home}" stands for the home folder
        std::optional<std::string> expected;           // below the home folder
    };
    // An absolute variable or a line in user-dirs.dirs goes before ~/Music. A line that names the
    // home folder itself gives no answer, even though ~/Music exists in that row.
    const std::vector<Case> cases = {
        {"the variable", {"Tunes", "Music"}, std::nullopt, {{"XDG_MUSIC_DIR", "{home}/Tunes"}}, "Tunes"},
        {"a relative variable is ignored",
         {"Musik"},
         "XDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         {{"XDG_MUSIC_DIR", "Tunes"}},
         "Musik"},
        {"user-dirs.dirs in another language",
         {"Musik", "Music"},
         "# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         {},
         "Musik"},
        {"an absolute line", {"Sound/Mixes"}, "XDG_MUSIC_DIR=\"{home}/Sound/Mixes\"\n", {}, "Sound/Mixes"},
        {"an escaped name",
         {"My \"Music\""},
         "XDG_MUSIC_DIR=\"$HOME/My \\\"Music\\\"\"\n",
         {},
         "My \"Music\""},
        {"a commented line counts for nothing",
         {"Music", "Old"},
         "#XDG_MUSIC_DIR=\"$HOME/Old\"\n",
         {},
         "Music"},
        {"turned off: the home folder itself", {"Music"}, "XDG_MUSIC_DIR=\"$HOME/\"\n", {}, std::nullopt},
        {"named but not there", {}, "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", {}, std::nullopt},
        {"nothing named, ~/Music there", {"Music"}, std::nullopt, {}, "Music"},
        {"nothing at all", {}, std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TemporaryFolder home;
        auto expand = [&](std::string text) {
            // The search starts over after each replacement, so it ends only because the inserted
            // path does not contain "{home}" itself. "$HOME" is left in place for the lookup under
            // test to resolve.
            for (size_t at = text.find("{home}"); at != std::string::npos; at = text.find("{home}"))
                text.replace(at, 6, home.path().string());
            return text;
        };
        for (const auto& folder : c.folders) fs::create_directories(home.path() / folder);
        if (c.userDirs) {
            fs::create_directories(home.path() / ".config");
            std::ofstream(home.path() / ".config" / "user-dirs.dirs") << expand(*c.userDirs);
        }
        std::map<std::string, std::string> variables{{"HOME", home.path().string()}};
        for (const auto& [name, value] : c.variables) variables[name] = expand(value);
        const EnvironmentLookup environment =
            [variables](std::string_view name) -> std::optional<std::string> {
            auto it = variables.find(std::string(name));
            // A name outside the map reads as unset, so the machine's own XDG settings do not come
            // in through this lookup.
            if (it == variables.end()) return std::nullopt;
            return it->second;
        };
        const std::optional<fs::path> found = userMusicFolder(environment);
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, (home.path() / *c.expected).lexically_normal());
        } else {
            // The message is evaluated only when the check fails, that is when found holds a path,
            // so the dereference is valid.
            EXPECT_FALSE(found.has_value()) << found->string();
        }
    }
}

}  // namespace
}  // namespace zantoro
