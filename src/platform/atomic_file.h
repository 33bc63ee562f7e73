#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk, renames it over the
// target and flushes the folder. On failure it throws a "POSIX" error, the previous target is untouched
// and no temporary file is left behind. A replaced file keeps its permission bits; a new one gets mode
// 0644 (less the umask).
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);
// The same through a temporary the caller named (in the target's folder), so that it can be written down
// before it exists; it must not exist yet.
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                         const std::filesystem::path& temporary);

// The bytes of a file being written atomically, given in pieces: text, and ranges of another open file
// that the kernel copies without them passing through memory (a large document rewritten with most of it
// unchanged).
class AtomicFileContent {
public:
    virtual ~AtomicFileContent() = default;
    virtual void append(std::string_view bytes) = 0;
    // Appends `length` bytes of `source` from `offset`. False, with nothing appended, when the source
    // does not hold them (it was cut short).
    virtual bool appendRange(int source, std::uint64_t offset, std::uint64_t length) = 0;
    // Bytes appended so far.
    virtual std::uint64_t size() const = 0;
};

// The same atomic write, the content produced by `produce`.
void writeFileAtomically(const std::filesystem::path& target,
                         const std::function<void(AtomicFileContent&)>& produce);

// The whole regular file as bytes. Throws a "POSIX" error when it cannot be read, EISDIR for a folder,
// EINVAL at once for anything else that is not a regular file (a FIFO would block), and EFBIG when the
// file is larger than `maxBytes` (checked before anything is allocated).
std::string readWholeFile(const std::filesystem::path& path,
                          std::optional<std::uintmax_t> maxBytes = std::nullopt);

// A regular file kept open to be read in pieces where they stand: a large document is scanned through a
// small buffer, and parts of it are read again later, without the whole of it ever being held in memory.
// While open it reads the file it opened, even after another file has been renamed over its name; a
// file cut short or rewritten in place by someone else reads short or differently, never fails.
class OpenedFile {
public:
    // Opened with readWholeFile()'s checks, and its errors.
    static std::shared_ptr<const OpenedFile> open(const std::filesystem::path& path);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // Reads up to `length` bytes from `offset` into `into`; returns how many (fewer at the file's end,
    // none when it cannot be read).
    size_t read(std::uint64_t offset, char* into, size_t length) const;
    // The whole file; throws a "POSIX" error when it cannot be read.
    std::string readAll() const;

private:
    OpenedFile(int fd, std::uint64_t size, std::filesystem::path path);
    int fd_;
    std::uint64_t size_;
    std::filesystem::path path_;
};

}  // namespace zantoro
