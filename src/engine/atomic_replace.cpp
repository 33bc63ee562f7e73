#include "engine/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error.h"

namespace zantoro {
namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

void writeAll(int fd, const char* data, size_t size, const std::string& context) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, context);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& destination, const std::filesystem::path& source) {
    FileDescriptor in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw posixError(errno, "open " + source.string());

    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    // The temporary name stays within NAME_MAX whatever the destination's name is.
    const std::string stem = destination.filename().string().substr(0, 200);
    std::string pattern = (folder / ("." + stem + ".zantoro-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor out;
    out.fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (out.fd < 0) throw posixError(errno, "create a file beside " + destination.string());
    const std::string temporary(name.data());
    try {
        std::vector<char> buffer(1 << 20);
        while (true) {
            const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                throw posixError(errno, "read " + source.string());
            }
            if (got == 0) break;
            writeAll(out.fd, buffer.data(), static_cast<size_t>(got), "write " + temporary);
        }
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(out.fd, 0644 & ~mask) != 0) throw posixError(errno, "chmod " + temporary);
        if (::fsync(out.fd) != 0) throw posixError(errno, "fsync " + temporary);
        if (::close(out.fd) != 0) {
            out.fd = -1;
            throw posixError(errno, "close " + temporary);
        }
        out.fd = -1;
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            throw posixError(errno, "rename to " + destination.string());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    FileDescriptor dir;
    dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace zantoro
