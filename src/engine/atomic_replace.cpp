/*
 * Copies a file into a new temporary one in the destination's folder, then swaps it in with a
 * single rename. Data, permissions and the flush to disk all come before the rename, so the
 * destination's name leads to either the old file or the finished new one. A failure once the
 * temporary exists removes it and passes the error on.
 */
#include "engine/atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/uuid.h"

namespace zantoro {
namespace {

// Closes on every way out, exceptions included; -1 means nothing to close.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A write may take fewer bytes than asked, so the rest is offered again until none is left.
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

void replaceFileAtomically(const std::filesystem::path& destination, const std::filesystem::path& source,
                           const std::filesystem::path& chosenTemporary) {
    FileDescriptor in;
    in.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw posixError(errno, "open " + source.string());

    // A file the user already has keeps its permissions; a new one gets the user's defaults (the umask and
    // the folder's default ACL, applied by the kernel to the 0666 of a plain creation).
    struct stat existing {};
    const bool replacing = ::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    const std::filesystem::path folder = destination.has_parent_path() ? destination.parent_path() : ".";
    // The temporary name stays within NAME_MAX whatever the destination's name is.
    const std::string stem = destination.filename().string().substr(0, 200);
    FileDescriptor out;
    std::string temporary;
    // O_EXCL refuses a name already in use. That failure is thrown before the try block, so a file
    // that was there before is not unlinked.
    if (!chosenTemporary.empty()) {
        temporary = chosenTemporary.string();
        out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0) throw posixError(errno, "create a file beside " + destination.string());
    }
    // Skipped when the caller's name was opened. Only a name clash is tried again, up to nine
    // attempts in all.
    for (int attempt = 0; out.fd < 0; ++attempt) {
        temporary = (folder / ("." + stem + ".zantoro-" + Uuid::random().text())).string();
        out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd < 0 && (errno != EEXIST || attempt >= 8))
            throw posixError(errno, "create a file beside " + destination.string());
    }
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
        if (replacing) {
            // fchmod is not subject to the umask, so the old bits arrive exactly; the mask leaves
            // out set-user-ID, set-group-ID and sticky.
            if (::fchmod(out.fd, existing.st_mode & 0777) != 0) throw posixError(errno, "chmod " + temporary);
            // The group too where the user may set it; where not, the file keeps the default group.
            if (existing.st_gid != ::getegid() &&
                ::fchown(out.fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
            }
        }
        // Flushed before the rename, or a crash could leave the destination's name on incomplete
        // data.
        if (::fsync(out.fd) != 0) throw posixError(errno, "fsync " + temporary);
        if (::close(out.fd) != 0) {
            // The descriptor is given up even after a failed close, so the destructor must not
            // close that number again.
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
    // Syncing the folder makes the rename itself durable. The new file is already in place, so a
    // failure here is not reported.
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace zantoro
