#include "engine/job_directory.h"

#include <system_error>

#include "engine/graph/engine_tables.h"
#include "platform/uuid.h"

namespace zantoro {

JobDirectory JobDirectory::create(const std::filesystem::path& parent) {
    std::filesystem::create_directories(parent);
    return createNamed(parent / Uuid::random().text());
}

JobDirectory JobDirectory::createNamed(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::create_directory(path, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        throw std::filesystem::filesystem_error("Unable to create the job folder", path, ec);
    }
    return JobDirectory(path);
}

JobDirectory::JobDirectory(JobDirectory&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
}

JobDirectory& JobDirectory::operator=(JobDirectory&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

JobDirectory::~JobDirectory() {
    remove();
}

std::filesystem::path JobDirectory::makeSubdirectory(const std::filesystem::path& relative) const {
    const std::filesystem::path folder = path_ / relative;
    std::filesystem::create_directories(folder);
    return folder;
}

void JobDirectory::remove() noexcept {
    if (path_.empty()) return;
    removeRenderWorkDirectory(path_);
    path_.clear();
}

}  // namespace zantoro
