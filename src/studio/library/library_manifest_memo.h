#pragma once

#include <filesystem>

namespace zantoro {

// Remembers, for the file as it is now (its identity, size and modification time), whether the manifest
// holds tracks: a save asks that of the manifest it replaces, and decoding a large library again costs
// far longer than the save itself. Whoever has just decoded the file tells it here.
void rememberManifestHoldsTracks(const std::filesystem::path& manifest, bool holdsTracks);

}  // namespace zantoro
