#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk, renames it over the
// target and flushes the folder. On failure it throws a "POSIX" error, the previous target is untouched
// and no temporary file is left behind. A replaced file keeps its permission bits; a new one gets mode
// 0644 (less the umask).
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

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

}  // namespace zantoro
