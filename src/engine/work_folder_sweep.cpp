/*
 * Builds a list of candidate folders, tries to remove each one and counts the outcomes. Entries of
 * the job folders qualify whatever their name, while those in the shared temporary folder must
 * pass a name check and an owner check. The overload without arguments finds the real locations
 * and hands them to the other one, which works on whatever paths it is given.
 */
#include "engine/work_folder_sweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "localization/app_support_directory.h"
#include "platform/work_folder.h"

namespace zantoro {
namespace {

// "ZantoroDecode-" and an upper-case UUID, as the import names its folders.
bool isDecodeFolderName(std::string_view name) {
    constexpr std::string_view prefix = "ZantoroDecode-";
    // The length is tested first: 14 characters of prefix plus 36 of UUID make 50, so the indexes
    // below stay in range.
    if (name.size() != prefix.size() + 36 || name.substr(0, prefix.size()) != prefix) return false;
    const std::string_view uuid = name.substr(prefix.size());
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        // Dashes split the UUID into groups of 8, 4, 4, 4 and 12; lower-case hex digits are
        // refused.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// A false result counts as in use, whatever the reason the folder was not removed.
void sweepEntry(const std::filesystem::path& entry, WorkFolderSweep& sweep) {
    if (removeUnlockedWorkFolder(entry))
        ++sweep.removed;
    else
        ++sweep.inUse;
}

}  // namespace

WorkFolderSweep sweepAbandonedWorkFolders(const std::vector<std::filesystem::path>& jobFolders,
                                          const std::filesystem::path& temporaryFolder) {
    WorkFolderSweep sweep;
    std::error_code error;
    for (const auto& folder : jobFolders) {
        std::vector<std::filesystem::path> entries;
        // Paths are gathered before anything is removed, because whether a directory iterator
        // notices entries deleted during the walk is unspecified.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            entries.push_back(it->path());
        error.clear();
        for (const auto& entry : entries) sweepEntry(entry, sweep);
    }
    if (temporaryFolder.empty()) return sweep;
    std::vector<std::filesystem::path> decodeFolders;
    for (std::filesystem::directory_iterator it(temporaryFolder, error), end; !error && it != end;
         it.increment(error)) {
        if (!isDecodeFolderName(it->path().filename().string())) continue;
        // The temporary folder is shared: only this user's folders are ours to remove.
        struct stat info {};
        // lstat looks at a link itself, not its target; an entry that has vanished meanwhile fails
        // here and is skipped.
        if (::lstat(it->path().c_str(), &info) == 0 && info.st_uid == ::geteuid())
            decodeFolders.push_back(it->path());
    }
    for (const auto& entry : decodeFolders) sweepEntry(entry, sweep);
    return sweep;
}

WorkFolderSweep sweepAbandonedWorkFolders() {
    std::vector<std::filesystem::path> jobFolders;
    for (const char* name : {"EngineRenders", "EncodedDownloads"}) {
        // The try sits inside the loop, so a failure for one name still leaves the other to be
        // swept.
        try {
            jobFolders.push_back(appSupportDirectory(name));
        } catch (...) {
            // No folder, nothing left in it.
        }
    }
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    return sweepAbandonedWorkFolders(jobFolders, error ? std::filesystem::path() : temporary);
}

}  // namespace zantoro
