/*
 * Creates job folders, tracks them in a process-wide set and deletes them again. A guard enters
 * its path in the set when it is built and takes it out in remove(), which the destructor and move
 * assignment also run. Quitting empties the set from outside the guards, so a path missing from it
 * tells makeSubdirectory() that the folder is gone. One mutex orders these steps between threads.
 */
#include "engine/job_directory.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "audio/child_process.h"
#include "engine/graph/engine_tables.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace zantoro {
namespace {

Error folderError(const std::error_code& code, const std::filesystem::path& path) {
    return posixError(code.value(), "Unable to create the job folder " + path.string());
}

// The folders live jobs of this process hold, for quitting.
struct LiveJobFolders {
    std::mutex lock;
    std::set<std::filesystem::path> paths;
};

LiveJobFolders& liveJobFolders() {
    static LiveJobFolders* folders = new LiveJobFolders;  // never destroyed: detached renders outlive exit
    return *folders;
}

}  // namespace

JobDirectory JobDirectory::create(const std::filesystem::path& parent) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw folderError(ec, parent);
    return createNamed(parent / Uuid::random().text());
}

JobDirectory JobDirectory::createNamed(const std::filesystem::path& path) {
    // A job that starts while the studio quits would only leave its folder behind.
    if (childProcessesRefused())
        throw posixError(ECANCELED, "Not starting a job in " + path.string() + " while quitting");
    std::error_code ec;
    // An existing folder gives false with no error code, so one is filled in here; a guard never
    // adopts, and later deletes, a folder it did not make.
    if (!std::filesystem::create_directory(path, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        throw folderError(ec, path);
    }
    return JobDirectory(path);
}

JobDirectory::JobDirectory(std::filesystem::path path) : path_(std::move(path)), lock_(path_) {
    LiveJobFolders& live = liveJobFolders();
    std::lock_guard guard(live.lock);
    live.paths.insert(path_);
}

// The set is keyed by path, so a move leaves the entry as it is. Clearing the source's path makes
// its destructor's remove() return at once.
JobDirectory::JobDirectory(JobDirectory&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
}

JobDirectory& JobDirectory::operator=(JobDirectory&& other) noexcept {
    if (this != &other) {
        // The folder held so far goes first, since overwriting `path_` would lose the only handle
        // for deleting it.
        remove();
        path_ = std::move(other.path_);
        lock_ = std::move(other.lock_);
        other.path_.clear();
    }
    return *this;
}

JobDirectory::~JobDirectory() {
    remove();
}

std::filesystem::path JobDirectory::makeSubdirectory(const std::filesystem::path& relative) const {
    const std::filesystem::path folder = path_ / relative;
    std::error_code ec;
    {
        // Under the registry's lock, so a folder removed at quit is not made again by its intermediate folders.
        LiveJobFolders& live = liveJobFolders();
        std::lock_guard guard(live.lock);
        if (!live.paths.count(path_)) throw posixError(ENOENT, "The job folder " + path_.string() + " is gone");
        std::filesystem::create_directories(folder, ec);
    }
    if (ec) throw folderError(ec, folder);
    return folder;
}

void JobDirectory::remove() noexcept {
    if (path_.empty()) return;
    {
        LiveJobFolders& live = liveJobFolders();
        std::lock_guard guard(live.lock);
        live.paths.erase(path_);
    }
    // Deleted outside the mutex, so a large tree does not hold up other jobs, but before the
    // folder lock is released, so another instance's sweep keeps off meanwhile.
    removeRenderWorkDirectory(path_);
    lock_.release();
    path_.clear();
}

std::size_t removeLiveJobDirectories() noexcept {
    LiveJobFolders& live = liveJobFolders();
    std::lock_guard guard(live.lock);
    const std::size_t count = live.paths.size();
    // The mutex stays held throughout: a concurrent makeSubdirectory() finishes before the
    // deletion or finds its path gone and throws ENOENT.
    for (const std::filesystem::path& path : live.paths) removeRenderWorkDirectory(path);
    live.paths.clear();
    return count;
}

}  // namespace zantoro
