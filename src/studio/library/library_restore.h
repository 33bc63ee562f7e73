#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/master_track.h"
#include "studio/library/library_folders.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/library/studio_diagnostics.h"

namespace zantoro {

// The library as restored at launch. No audio is resident after a restore: the clip maps are empty and
// the selection's audio comes back through hydration.
struct PersistedLibraryState {
    std::vector<MasterTrack> library;  // manifest order, newest first
    std::optional<Uuid> selectedTrackID;
    std::optional<MasteringOptions> selectedOptions;
    ClipMap originalClips;
    ClipMap masteredClips;
    AudioReferenceMap audioReferences;
    // Manifest tracks this build could not read, written back unchanged by every snapshot.
    std::vector<nlohmann::json> carriedTracks;
    // Manifests that could not be decoded at all and were moved aside before anything could overwrite
    // them (the user is told once).
    std::vector<std::filesystem::path> setAsideManifests;
    // The songs are the backup's (library.previous.json): the library file itself could not be used.
    bool restoredFromBackup = false;
    // The audio folder, when it could not be listed: the tracks are as the manifest wrote them, and nothing
    // may be saved until the folder reads (a save would drop every file it could not see).
    std::optional<std::filesystem::path> unlistableAudioFolder;
    // Every manifest the restore opened was read: what the library names is known, so the files the
    // deletion journal lists for a removal or an import that no longer belong to a song may go.
    bool everyManifestRead = false;

    // Readable or carried tracks.
    bool holdsTracks() const { return !library.empty() || !carriedTracks.empty(); }

    static const PersistedLibraryState& empty();
};

// When a restore decodes the tracks' overview arrays: at once, or when first used (from any thread; see
// WaveformOverview::deferred), which is what a launch with a large library wants. The selected track's
// are decoded at once in either case. A version overview that is not decoded yet stays in its map and
// reads as empty when it turns out unusable (at once it is left out).
enum class OverviewDecoding { atOnce, whenFirstUsed };
// Below this size a manifest's overviews are decoded at once whatever was asked: a few milliseconds.
inline constexpr std::uintmax_t kDeferredOverviewsManifestBytes = 1 << 20;

// Reads one manifest of a library folder and builds the state against an audio folder. None when the
// file does not exist; throws the read or decoding error. Skipped tracks are printed and carried.
std::optional<PersistedLibraryState> loadPersistedLibraryState(
    const std::filesystem::path& libraryDirectory, const std::filesystem::path& audioDirectory,
    std::string_view fileName, const StudioTextLookup& text, const StudioDiagnostics& diagnostics,
    OverviewDecoding overviews = OverviewDecoding::atOnce);

// Decodes every overview of the track and its reference that is not decoded yet.
void decodeOverviews(const MasterTrack& track, const PersistedAudioReference& reference);

// True when the file decodes as a manifest that names a selected track.
bool manifestClaimsSelection(const std::filesystem::path& manifest);

// "renderNote.restoredFromLocalLibrary" with a master, else "renderNote.waitingForLocalMastering" with a
// source, else "error.selectedSongUnavailable".
std::string restoredRenderNote(bool sourceAvailable, bool masterAvailable, const StudioTextLookup& text);

// The whole launch restore: library.json; library.previous.json when library.json is missing, cannot be
// decoded as a manifest, or holds no track but names a selection; then the older installation's library
// (once); else empty. Never fails. A manifest that cannot be decoded is moved aside first.
PersistedLibraryState restoreLibrary(
    const LibraryFolders& folders, const StudioTextLookup& text, const StudioDiagnostics& diagnostics,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now(),
    OverviewDecoding overviews = OverviewDecoding::atOnce);

// Moves an undecodable manifest to "<stem>.unreadable-<yyyyMMdd-HHmmss>[-n].json" beside it. Returns the
// new path, or none when it could not be moved.
std::optional<std::filesystem::path> setAsideUnreadableManifest(const std::filesystem::path& manifest,
                                                                std::chrono::system_clock::time_point now);

}  // namespace zantoro
