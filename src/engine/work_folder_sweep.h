#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace zantoro {

struct WorkFolderSweep {
    std::size_t removed = 0;
    std::size_t inUse = 0;  // held by a live job (another running instance)
};

// Removes the work folders a crashed or killed run left behind: every entry of the job folders
// (<app support>/EngineRenders and <app support>/EncodedDownloads) and this user's "ZantoroDecode-<UUID>"
// folders in the temporary folder. Folders a live job holds are left alone; symbolic links are removed,
// never followed. Call once at start-up, before jobs start. Never throws.
WorkFolderSweep sweepAbandonedWorkFolders();
WorkFolderSweep sweepAbandonedWorkFolders(const std::vector<std::filesystem::path>& jobFolders,
                                          const std::filesystem::path& temporaryFolder);

}  // namespace zantoro
