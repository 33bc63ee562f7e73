#pragma once

#include <filesystem>

#include "platform/work_folder.h"

namespace zantoro {

// One job's private folder (<parent>/<new UUID>), removed with everything in it when the guard goes out of
// scope, on success and on every error path alike. Creating it creates the parent as needed; if creating
// a subfolder fails the folder is removed before the error propagates, so a failed job never leaves a
// folder behind. While the guard lives it holds the folder's WorkFolderLock, so the start-up sweep of another
// running instance leaves it alone.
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
    // Creates a subfolder (with intermediate folders); throws a "POSIX" error.
    std::filesystem::path makeSubdirectory(const std::filesystem::path& relative) const;
    // Removes the folder now (best effort); the guard then owns nothing.
    void remove() noexcept;

private:
    explicit JobDirectory(std::filesystem::path path);
    std::filesystem::path path_;
    WorkFolderLock lock_;
};

}  // namespace zantoro
