#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "studio/library/library_restore.h"

namespace zantoro {

// The marker in this installation's library folder: once written, the older folder is never looked at
// again.
inline constexpr std::string_view kLegacyLibraryMigratedMarker = ".legacy-unsandboxed-library-migrated";

// Takes over the library of an older Zantoro folder once, when this installation's library holds no
// track: copies its manifest, the audio files it names and its uploads, writes the marker, and returns
// the library read back (or the older library's state when the copy failed part-way). None when there is
// nothing to migrate. Throws when the older library cannot be read.
std::optional<PersistedLibraryState> migrateLegacyLibraryIfNeeded(
    const std::filesystem::path& libraryDirectory, const std::filesystem::path& audioDirectory,
    const std::optional<PersistedLibraryState>& currentState, const LibraryFolders& folders,
    const StudioTextLookup& text, const StudioDiagnostics& diagnostics,
    std::chrono::system_clock::time_point now);

// Replaces the destination manifest by the source (atomically) unless the current state holds tracks.
void copyLibraryManifest(const std::filesystem::path& source, const std::filesystem::path& destination,
                         const std::optional<PersistedLibraryState>& currentState);
// Copies (or hard-links) the audio files the manifest names that the destination lacks.
void copyLegacyLibraryFiles(const std::filesystem::path& manifest, const std::filesystem::path& sourceAudio,
                            const std::filesystem::path& destinationAudio, bool hardLinkFirst,
                            const StudioDiagnostics& diagnostics);
// Copies the older folder's uploads that this installation's "Uploads" lacks.
void migrateLegacyUploads(const std::filesystem::path& legacyUploads, const LibraryFolders& folders);

}  // namespace zantoro
