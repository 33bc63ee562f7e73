#pragma once

// studio/library: the library on disk, below every unit (folders, manifests, audio, restore, saves).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "model/persisted_track.h"
#include "platform/error.h"
#include "platform/uuid.h"
#include "studio/library/library_folders.h"
#include "studio/library/library_manifest_text_cache.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

using ClipMap = std::map<Uuid, Float32AudioClipPtr>;
using AudioReferenceMap = std::map<Uuid, PersistedAudioReference>;

inline constexpr std::string_view kLibraryManifestName = "library.json";
inline constexpr std::string_view kLibraryBackupName = "library.previous.json";

// "<ID>-master.float32.wav" for Balanced, "<ID>-<open|punchy|dense>-master.float32.wav" for the others.
std::string masterAudioFilename(const Uuid& trackID, DynamicsStyle version);

// One track as library.json stores it; none when the track has neither an audio reference nor a resident
// original (nothing on disk would describe it). Writes the audio files the snapshot needs: a source file
// that is missing while the complete original is resident (whatever the reference says: the library's
// only copy must reach the disk), and with `writeAudioFiles` the complete resident master under its
// name. Throws the error of any file it fails to produce or write.
std::optional<PersistedTrack> makePersistedTrack(const MasterTrack& track,
                                                 const AudioReferenceMap& references,
                                                 const ClipMap& originalClips, const ClipMap& masteredClips,
                                                 bool writeAudioFiles,
                                                 const std::filesystem::path& audioDirectory);

// True when writing an empty manifest would hide stored tracks: the manifest or its backup decodes with a
// track, or the audio folder holds a source file.
bool persistedLibraryWouldBeLost(const std::filesystem::path& manifest, const std::filesystem::path& backup,
                                 const std::filesystem::path& audioDirectory);
bool hasPersistedSourceFiles(const std::filesystem::path& audioDirectory);
// Replaces the backup with the current manifest when that decodes with at least one track. The backup is
// replaced atomically: a crash leaves the old or the new backup, never a torn one.
void backupLibraryManifest(const std::filesystem::path& manifest, const std::filesystem::path& backup,
                           const StudioDiagnostics& diagnostics);

// What one snapshot writes.
struct LibrarySnapshotInput {
    const std::vector<MasterTrack>& library;
    std::optional<Uuid> selectedTrackID;
    const ClipMap& originalClips;
    const ClipMap& masteredClips;
    const AudioReferenceMap& audioReferences;
    // Tracks of the manifest this build could not read; written back unchanged after the others.
    const std::vector<nlohmann::json>& carriedTracks;
    // Keeps the text of unchanged tracks from one save to the next (optional).
    LibraryManifestTextCache* textCache = nullptr;
};

enum class LibrarySnapshotStatus { written, skippedEmpty, failed };
struct LibrarySnapshotResult {
    LibrarySnapshotStatus status = LibrarySnapshotStatus::written;
    std::optional<Error> error;  // with `failed`
};

// Writes library.json (after backing up the current one) and the audio files the tracks need. Refuses an
// empty snapshot, unless `allowEmpty`, while stored tracks would be lost. Every failure is printed as one
// line and returned; the manifest on disk is then the previous one.
LibrarySnapshotResult writeLibrarySnapshot(const LibrarySnapshotInput& input, const LibraryFolders& folders,
                                           bool writeAudioFiles, bool allowEmpty,
                                           const StudioDiagnostics& diagnostics);

// The description of any exception, for the one-line diagnostics and alerts.
std::string describeError(const std::exception_ptr& error);

}  // namespace zantoro
