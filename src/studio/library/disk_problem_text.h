#pragma once

#include <exception>
#include <optional>
#include <string>

namespace zantoro {

// What a user can do about a full or read-only disk, told in place of the error a tool or the system
// reported (an ffmpeg command line and log, "Cannot write … No space left on device"). Found in the
// error, its underlying errors and their logs; none when the error is not about the disk.
std::optional<std::string> diskProblemInUserWords(const std::exception_ptr& error);

inline constexpr const char* kDiskFullText =
    "The disk is full, so Zantoro could not write its files. Free some space on it, then try again.";
inline constexpr const char* kDiskReadOnlyText =
    "The disk or folder where Zantoro keeps its files is read-only, so nothing could be written there. "
    "Make it writable, then try again.";

}  // namespace zantoro
