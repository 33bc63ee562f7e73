#pragma once

#include <filesystem>

namespace zantoro {

// An advisory lock (flock) on a job's work folder, held for as long as the job uses the folder. The
// start-up sweep removes only folders nobody holds, so a second running studio never loses a live job's
// folder, while the locks of a crashed process are gone with it.
class WorkFolderLock {
public:
    WorkFolderLock() = default;
    // Best effort: a folder that cannot be opened or locked is simply not protected.
    explicit WorkFolderLock(const std::filesystem::path& folder);
    WorkFolderLock(WorkFolderLock&& other) noexcept;
    WorkFolderLock& operator=(WorkFolderLock&& other) noexcept;
    WorkFolderLock(const WorkFolderLock&) = delete;
    WorkFolderLock& operator=(const WorkFolderLock&) = delete;
    ~WorkFolderLock();

    bool isHeld() const { return fd_ >= 0; }
    void release() noexcept;

private:
    int fd_ = -1;
};

// Removes `entry` (a work folder, or a stray file or link where one was expected) with everything in it,
// unless a live job holds its lock. Never follows a symbolic link. Returns whether it is gone.
bool removeUnlockedWorkFolder(const std::filesystem::path& entry) noexcept;

}  // namespace zantoro
