/*
 * Replaces a file so that its name leads to either the old contents or the complete new ones, and
 * reads regular files whole or by range. A write goes to a newly created temporary file, which is
 * flushed to disk, closed and then renamed over the target; a failure along the way removes the
 * temporary file and leaves the target alone. The inner write code throws a bare errno as an int,
 * which writeThroughTemporary() turns into an error naming the target. Opening for reading goes
 * through openRegularFile(), which refuses anything but a regular file.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/error.h"
#include "platform/uuid.h"

namespace zantoro {

namespace {

// Owns one descriptor and closes it at the end of the scope; a negative value means nothing is
// owned, which also covers a failed open. Copying is deleted because two owners would close the
// same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over to the caller, who closes it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Close explicitly so a failing close (delayed write error on some file systems) is reported.
    int close() {
        int result = ::close(fd_);
        // Given up even when close fails: Linux has already freed the number by then, and a second
        // close could hit a file another thread has just opened.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

std::string describe(std::string_view action, const std::filesystem::path& path) {
    return std::string(action) + " " + path.string();
}

// ".<target name>.<UUID>.tmp", with the target's name shortened so the temporary name stays within the
// 255-byte limit of a file name even when the target's own name is close to it.
std::string temporaryName(const std::filesystem::path& target) {
    // With a 36-character UUID the longest result is 1 + 120 + 1 + 36 + 4 = 162 bytes.
    constexpr size_t kKeptNameBytes = 120;
    std::string name = target.filename().string();
    if (name.size() > kKeptNameBytes) {
        // name[cut] is the first byte dropped. If a two-byte character fills bytes 119 and 120,
        // name[120] is a continuation byte, so the cut moves to 119 and the whole character goes.
        size_t cut = kKeptNameBytes;
        // Never split a UTF-8 sequence: step back over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + "." + Uuid::random().text() + ".tmp";
}

// Writes everything or throws the errno.
void writeAll(int fd, const char* data, size_t size) {
    size_t written = 0;
    while (written < size) {
        // write() may take fewer bytes than offered, so each round continues after those already
        // accepted.
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errno;
        }
        written += static_cast<size_t>(n);
    }
}

// Appends to the temporary file through a buffer; ranges of another file are copied by the kernel.
class TemporaryFileContent final : public AtomicFileContent {
public:
    explicit TemporaryFileContent(int fd) : fd_(fd) { buffer_.reserve(kBufferBytes); }

    void append(std::string_view bytes) override {
        // Flushing first keeps the buffer within its reserved 1 MiB. A piece of that size or more
        // is written directly, and the buffer is empty by then, so the bytes stay in order.
        if (buffer_.size() + bytes.size() > kBufferBytes) flush();
        if (bytes.size() >= kBufferBytes)
            writeAll(fd_, bytes.data(), bytes.size());
        else
            buffer_.append(bytes);
        size_ += bytes.size();
    }

    bool appendRange(int source, std::uint64_t offset, std::uint64_t length) override {
        struct stat info {};
        if (::fstat(source, &info) != 0 || offset + length > static_cast<std::uint64_t>(info.st_size)) return false;
        // copy_file_range() writes at the descriptor's current position, so bytes still in the
        // buffer must reach the file before the range does.
        flush();
        const std::uint64_t start = written_;
        // The kernel advances this variable instead of the source's own file position, which stays
        // where it was.
        loff_t from = static_cast<loff_t>(offset);
        std::uint64_t done = 0;
        while (done < length) {
            const ssize_t n = ::copy_file_range(source, &from, fd_, nullptr, length - done, 0);
            if (n < 0 && errno == EINTR) continue;
            // These errors can mean that this kernel or pair of files does not support the copy.
            // The fallback starts again at `offset`, so it is allowed only while nothing has been
            // copied; later it would duplicate bytes. It also counts the range in size_ through
            // append(), hence the direct return.
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) &&
                done == 0)
                return copyByReading(source, offset, length);
            if (n < 0) throw errno;
            if (n == 0) {  // the source ends before the range does: undo
                if (::ftruncate(fd_, static_cast<off_t>(start)) != 0 ||
                    ::lseek(fd_, static_cast<off_t>(start), SEEK_SET) < 0)
                    throw errno;
                written_ = start;
                return false;
            }
            done += static_cast<std::uint64_t>(n);
            written_ += static_cast<std::uint64_t>(n);
        }
        size_ += length;
        return true;
    }

    std::uint64_t size() const override { return size_; }

    void flush() {
        if (buffer_.empty()) return;
        writeAll(fd_, buffer_.data(), buffer_.size());
        written_ += buffer_.size();
        buffer_.clear();
    }

private:
    static constexpr size_t kBufferBytes = 1 << 20;

    bool copyByReading(int source, std::uint64_t offset, std::uint64_t length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::pread(source, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        // Appended only once the whole range is in memory, so a source that ends early or fails to
        // read adds nothing.
        append(bytes);
        return true;
    }

    int fd_;
    std::string buffer_;
    std::uint64_t written_ = 0;  // in the file
    std::uint64_t size_ = 0;     // appended, buffered or not
};

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    writeFileAtomically(target, [bytes](AtomicFileContent& content) { content.append(bytes); });
}

namespace {

void writeThroughTemporary(const std::filesystem::path& target, const std::filesystem::path& temporary,
                           const std::function<void(AtomicFileContent&)>& produce);

}  // namespace

// The caller picks the temporary path. It must not exist yet, and it must be on the target's file
// system, since rename() cannot cross file systems.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         const std::filesystem::path& temporary) {
    writeThroughTemporary(target, temporary, [bytes](AtomicFileContent& content) { content.append(bytes); });
}

void writeFileAtomically(const std::filesystem::path& target,
                         const std::function<void(AtomicFileContent&)>& produce) {
    std::filesystem::path folder = target.parent_path();
    // A bare file name has no parent path. The temporary file belongs beside the target so that
    // the final rename stays within one file system.
    if (folder.empty()) folder = ".";
    writeThroughTemporary(target, folder / temporaryName(target), produce);
}

namespace {

void writeThroughTemporary(const std::filesystem::path& target, const std::filesystem::path& temporary,
                           const std::function<void(AtomicFileContent&)>& produce) {
    std::filesystem::path folder = temporary.parent_path();
    if (folder.empty()) folder = ".";

    // O_EXCL makes creation fail if the path exists, even as a symbolic link. That failure must
    // not unlink anything, because the file there is not ours.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0) throw posixError(errno, describe("Cannot create", temporary));
    // A file the user already has keeps its permission bits (a library made private stays private).
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Unlike the mode given to open(), fchmod() ignores the umask, so a 0600 target stays
        // exactly 0600. The mask drops the set-user-ID, set-group-ID and sticky bits.
        if (::fchmod(fd.get(), existing.st_mode & 0777) != 0) {
            // Saved first because close and unlink may overwrite errno.
            const int error = errno;
            fd.close();
            ::unlink(temporary.c_str());
            throw posixError(error, describe("Cannot set the mode of", temporary));
        }
    }

    // Cleans up and returns the error instead of throwing it, so the caller decides. The error
    // number is taken by value before close and unlink can change errno, and after a failed
    // close() the descriptor is already -1 and is not closed again.
    auto fail = [&](int error, std::string_view action) {
        if (fd.get() >= 0) fd.close();
        ::unlink(temporary.c_str());
        return posixError(error, describe(action, target));
    };

    try {
        TemporaryFileContent content(fd.get());
        produce(content);
        // The content object does not flush when destroyed; without this call the last buffered
        // bytes would be missing from the file.
        content.flush();
    } catch (int error) {
        throw fail(error, "Cannot write");
    } catch (...) {
        // Used only for its clean-up; the exception from `produce` travels on unchanged.
        fail(0, "Cannot write");
        throw;
    }
    // The contents must be on disk before the target's name points to them, or a crash after the
    // rename could leave an incomplete file.
    if (::fsync(fd.get()) != 0) throw fail(errno, "Cannot flush");
    if (fd.close() != 0) throw fail(errno, "Cannot close");
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw fail(errno, "Cannot replace");

    // Make the rename itself durable; a failure here no longer endangers either version of the file.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

}  // namespace

namespace {

// A regular file opened for reading, with its size; throws as readWholeFile() documents.
int openRegularFile(const std::filesystem::path& path, std::optional<std::uintmax_t> maxBytes,
                    std::uint64_t& size) {
    // Opened without blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw posixError(errno, describe("Cannot open", path));
    struct stat info {};
    // Inspects the open descriptor rather than the path, so the file checked is the one that gets
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) throw posixError(errno, describe("Cannot inspect", path));
    // Opening a directory read-only succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) throw posixError(EISDIR, describe("Cannot read", path));
    // Documents are regular files; a FIFO, socket or device could block or never end.
    if (!S_ISREG(info.st_mode)) throw posixError(EINVAL, describe("Not a regular file:", path));
    // The limit is inclusive: a file of exactly maxBytes passes.
    if (maxBytes && static_cast<std::uintmax_t>(info.st_size) > *maxBytes)
        throw posixError(EFBIG, describe("Cannot read", path));
    size = static_cast<std::uint64_t>(info.st_size);
    // From here the caller must close the descriptor; on each throw above, the local owner closes
    // it.
    return fd.release();
}

}  // namespace

std::string readWholeFile(const std::filesystem::path& path, std::optional<std::uintmax_t> maxBytes) {
    std::uint64_t size = 0;
    FileDescriptor fd(openRegularFile(path, maxBytes, size));

    std::string out;
    // The size is only a hint for the allocation. The loop reads until end of file, so a file that
    // has grown or shrunk since the check is still read to its actual end.
    out.reserve(static_cast<size_t>(size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, describe("Cannot read", path));
        }
        if (n == 0) break;
        // The file may grow while being read.
        if (maxBytes && out.size() + static_cast<size_t>(n) > *maxBytes)
            throw posixError(EFBIG, describe("Cannot read", path));
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

std::shared_ptr<const OpenedFile> OpenedFile::open(const std::filesystem::path& path) {
    std::uint64_t size = 0;
    const int fd = openRegularFile(path, std::nullopt, size);
    return std::shared_ptr<const OpenedFile>(new OpenedFile(fd, size, path));
}

OpenedFile::OpenedFile(int fd, std::uint64_t size, std::filesystem::path path)
    : fd_(fd), size_(size), path_(std::move(path)) {}

OpenedFile::~OpenedFile() {
    ::close(fd_);
}

// Returns the number of bytes read, which falls short of `length` both at end of file and on a
// read error, so callers must compare the two. pread() leaves the shared file position alone, so
// calls do not disturb one another.
size_t OpenedFile::read(std::uint64_t offset, char* into, size_t length) const {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, into + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::string OpenedFile::readAll() const {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size_));
    char buffer[65536];
    for (;;) {
        // The bytes gathered so far give the next offset, so reading starts at 0 whatever was read
        // before and continues to the current end of the file, not to size_.
        const ssize_t n = ::pread(fd_, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixError(errno, describe("Cannot read", path_));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

}  // namespace zantoro
