#include "engine/job_directory.h"

#include <system_error>

#include "engine/graph/engine_tables.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace zantoro {
namespace {

Error folderError(const std::error_code& code, const std::filesystem::path& path) {
    return posixError(code.value(), "Unable to create the job folder " + path.string());
}

}  // namespace

JobDirectory JobDirectory::create(const std::filesystem::path& parent) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw folderError(ec, parent);
    return createNamed(parent / Uuid::random().text());
}

JobDirectory JobDirectory::createNamed(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::create_directory(path, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        throw folderError(ec, path);
    }
    return JobDirectory(path);
}

JobDirectory::JobDirectory(std::filesystem::path path) : path_(std::move(path)), lock_(path_) {}

JobDirectory::JobDirectory(JobDirectory&& other) noexcept
    : path_(std::move(other.path_)), lock_(std::move(other.lock_)) {
    other.path_.clear();
}

JobDirectory& JobDirectory::operator=(JobDirectory&& other) noexcept {
    if (this != &other) {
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
    std::filesystem::create_directories(folder, ec);
    if (ec) throw folderError(ec, folder);
    return folder;
}

void JobDirectory::remove() noexcept {
    if (path_.empty()) return;
    removeRenderWorkDirectory(path_);
    lock_.release();
    path_.clear();
}

}  // namespace zantoro
