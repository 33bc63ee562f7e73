#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "localization/app_localization.h"

namespace zantoro {

// Whether a file can be made in a folder: 0 when a probe file could be created there (it is removed
// again), else the errno of the attempt.
using FolderWriteProbe = std::function<int(const std::filesystem::path& folder)>;
int probeFolderForWriting(const std::filesystem::path& folder);

// What the user is told when the folder chosen in the save dialog cannot take the file (read-only, or not
// theirs to write): found as the dialog returns, before minutes of mastering. None when the probe found
// nothing it can explain better than the write itself would later (the write's own failure still reports).
std::optional<std::string> exportDestinationProblem(const std::filesystem::path& destination, int probeError,
                                                    const AppLocalization& localization);

inline constexpr std::string_view kExportFolderNotWritableKey = "error.exportFolderNotWritable";

}  // namespace zantoro
