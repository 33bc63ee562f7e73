/*
 * Marks a work folder as in use with an flock on the folder itself, and deletes leftovers whose
 * lock can be taken. The kernel drops the lock when its last descriptor closes, also after a
 * crash, so no stale mark remains. Neither side waits for a busy folder.
 */
#include "platform/work_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zantoro {

WorkFolderLock::WorkFolderLock(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

WorkFolderLock::WorkFolderLock(WorkFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

WorkFolderLock& WorkFolderLock::operator=(WorkFolderLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

WorkFolderLock::~WorkFolderLock() {
    release();
}

// Closing gives up the lock; -1 makes a second call do nothing.
void WorkFolderLock::release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool removeUnlockedWorkFolder(const std::filesystem::path& entry) noexcept {
    std::error_code ignored;
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer.
    const int fd = ::open(entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        // A symbolic link (ELOOP) or something unreadable: remove the entry itself, never what it names.
        std::filesystem::remove(entry, ignored);
        return !std::filesystem::exists(std::filesystem::symlink_status(entry, ignored));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;  // a live job's folder
    }
    std::error_code error;
    // The lock is held through the removal, so no WorkFolderLock can claim the folder halfway.
    std::filesystem::remove_all(entry, error);
    ::close(fd);
    return !error;
}

}  // namespace zantoro
