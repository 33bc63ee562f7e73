#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zantoro {

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk, renames it over the
// target and flushes the folder. On failure it throws a "POSIX" error, the previous target is untouched
// and no temporary file is left behind. A replaced file keeps its permission bits; a new one gets mode
// 0644 (less the umask).
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The whole regular file as bytes. Throws a "POSIX" error when it cannot be read, EISDIR for a folder,
// EINVAL at once for anything else that is not a regular file (a FIFO would block), and EFBIG when the
// file is larger than `maxBytes` (checked before anything is allocated).
std::string readWholeFile(const std::filesystem::path& path,
                          std::optional<std::uintmax_t> maxBytes = std::nullopt);

}  // namespace zantoro
