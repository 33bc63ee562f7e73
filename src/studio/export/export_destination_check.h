#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "localization/app_localization.h"
#include "platform/write_probe.h"

namespace zantoro {

// Whether the export's file can be made where it goes: 0 when the hidden temporary it is written through
// could be created at `temporary` (it is removed again at once), else the errno of the attempt
// (probeFileForWriting).
using DestinationWriteProbe = std::function<int(const std::filesystem::path& temporary)>;

// What the user is told when the place chosen in the save dialog cannot take the file, found as the
// dialog returns, before minutes of mastering: a read-only folder or one not theirs to write, a full
// disk (in the disk alerts' words), or a folder that takes no file for any other reason (a system folder,
// one that vanished). None for 0.
std::optional<std::string> exportDestinationProblem(const std::filesystem::path& destination, int probeError,
                                                    const AppLocalization& localization);

// The whole check as the dialog returns: a system folder (/proc, /sys, /dev) is refused without a try (root
// may make a file in /dev, and it is gone at the next start); anywhere else the temporary is tried.
std::optional<std::string> checkExportDestination(const std::filesystem::path& destination,
                                                  const std::filesystem::path& temporary,
                                                  const DestinationWriteProbe& probe,
                                                  const AppLocalization& localization);

inline constexpr std::string_view kExportFolderNotWritableKey = "error.exportFolderNotWritable";
inline constexpr std::string_view kExportFolderTakesNoFileKey = "error.exportFolderTakesNoFile";

}  // namespace zantoro
