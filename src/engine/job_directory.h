#pragma once

#include <filesystem>

#include "platform/work_folder.h"

namespace zantoro {

// One job's private folder (<parent>/<new UUID>), removed with everything in it when the guard goes out of
// scope, on success and on every error path alike. Creating it creates the parent as needed; if creating
// a subfolder fails the folder is removed before the error propagates, so a failed job never leaves a
// folder behind. While the guard lives it holds the folder's WorkFolderLock, so the start-up sweep of another
// running instance leaves it alone. While the studio quits (child processes refused) no job folder is made:
// create() throws ECANCELED.
class JobDirectory {
public:
    // Throws a "POSIX" error; nothing is left behind then.
    static JobDirectory create(const std::filesystem::path& parent);
    // A named folder beside other files (for example a hidden guard folder); it must not exist yet.
    static JobDirectory createNamed(const std::filesystem::path& path);

    JobDirectory(JobDirectory&& other) noexcept;
    JobDirectory& operator=(JobDirectory&& other) noexcept;
    JobDirectory(const JobDirectory&) = delete;
    JobDirectory& operator=(const JobDirectory&) = delete;
    ~JobDirectory();

    const std::filesystem::path& path() const { return path_; }
    // Creates a subfolder (with intermediate folders); throws a "POSIX" error, also once the folder was
    // removed by removeLiveJobDirectories() (it is never made again).
    std::filesystem::path makeSubdirectory(const std::filesystem::path& relative) const;
    // Removes the folder now (best effort); the guard then owns nothing.
    void remove() noexcept;

private:
    explicit JobDirectory(std::filesystem::path path);
    std::filesystem::path path_;
    WorkFolderLock lock_;
};

// The studio quits and a job did not unwind in the time it had (a long step of its own, no tool to end):
// every folder a live job of this process holds is removed now, since the process ends next and the sweep
// leaves held folders alone. The job then fails on its next step in that folder. Returns how many went.
std::size_t removeLiveJobDirectories() noexcept;

}  // namespace zantoro
