#pragma once

#include <filesystem>

namespace zantoro {

// Whether a file can be made at `file`: 0 when it could be created there (it did not exist; it is removed
// again at once), else the errno of the attempt. A file already there is never taken over (EEXIST).
int probeFileForWriting(const std::filesystem::path& file);

// Whether a file can be made in a folder: 0 when a hidden probe file could be created there (it is
// removed again), else the errno of the attempt.
int probeFolderForWriting(const std::filesystem::path& folder);

}  // namespace zantoro
