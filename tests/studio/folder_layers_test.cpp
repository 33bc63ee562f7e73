#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

namespace fs = std::filesystem;

// The studio's folders are layers: each includes only folders below it, so a unit is built and tested with
// the store and the runtime's doubles and never needs the view model on top. Folders on one level do not
// include each other unless the table below says one is lower.
const std::map<std::string, int> kFolderLevels = {
    {"services", 0},   // what the desktop gives the studio
    {"library", 1},    // the library on disk: manifests, audio references, saves
    {"store", 2},      // the studio's state, on the library's records
    {"notices", 3},    // what the user is told: the banner and the alerts, on the store
    {"mastering", 3},  // controls, presets, notes
    {"render", 3},     // from request to stored master
    {"saving", 3},     // the library's saves, the files that follow them, removal
    {"import", 4},     // audio files into the library (saved through the saving unit)
    {"playback", 4},   // the library's audio to the player (reads the control units' previews)
    {"export", 4},     // an export's flow (masters through the render unit)
    {"controls", 5},   // the inspector's controls as one unit (loads the player through the feed)
    {"selection", 6},  // the chosen song and what follows it (drives the feed, the controls, the renders)
    {"core", 7},       // the view model the views talk to
};

std::string folderOf(const fs::path& file, const fs::path& root) {
    return fs::relative(file, root).begin()->string();
}

TEST(StudioFolders, EachIncludesOnlyFoldersBelowIt) {
    const fs::path root = fs::path(ZANTORO_SOURCE_DIR) / "src" / "studio";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    const std::regex include(R"re(#include\s+"studio/([a-z_]+)/)re");
    std::vector<std::string> upward;
    std::set<std::string> folders;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const std::string from = folderOf(entry.path(), root);
        folders.insert(from);
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const std::string to = match[1];
            if (to == from || !kFolderLevels.count(from) || !kFolderLevels.count(to)) continue;
            if (kFolderLevels.at(to) >= kFolderLevels.at(from))
                upward.push_back(fs::relative(entry.path(), root).string() + " includes studio/" + to);
        }
    }
    for (const std::string& folder : folders)
        EXPECT_TRUE(kFolderLevels.count(folder)) << "src/studio/" << folder << " has no level in the table";
    EXPECT_TRUE(upward.empty()) << [&] {
        std::string all;
        for (const auto& each : upward) all += "\n  " + each;
        return all;
    }();
}

}  // namespace
}  // namespace zantoro
