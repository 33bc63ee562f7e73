#pragma once

#include <filesystem>

namespace zantoro {

// Copies `source` to a temporary file beside `destination`, flushes it and renames it over the destination.
// The user's existing file stays untouched until the new one is complete: on any failure the old file is
// byte-identical and no temporary file is left. A replaced file keeps its permission bits (and group where
// allowed); a new file gets the user's defaults. The process's umask is never touched. Throws a "POSIX"
// error.
// `temporary`: the hidden file beside the destination to write through, named by the caller so that it can
// be written down before it exists (it must not exist yet); empty: a fresh name.
void replaceFileAtomically(const std::filesystem::path& destination, const std::filesystem::path& source,
                           const std::filesystem::path& temporary = {});

}  // namespace zantoro
