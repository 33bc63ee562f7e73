#pragma once

#include <filesystem>

namespace zantoro {

// Whether a folder lies in one of the kernel's own trees (/proc, /sys, /dev), by its name or where its
// links lead. They look like any folder in a file dialog but hold no user's files: some of their entries
// block when read (/proc/kmsg), and what root may make in /dev is gone at the next start. No file is
// saved there and no dialog opens there.
bool isSystemFolder(const std::filesystem::path& folder);

}  // namespace zantoro
