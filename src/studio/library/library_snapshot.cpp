/*
 * Turns the tracks in memory into the stored manifest and keeps the manifest it replaces as a
 * backup. writeLibrarySnapshot drives the work: makePersistedTrack converts each track and may
 * write audio files, an empty result is weighed against what the disk still holds, the backup is
 * taken, and the new manifest goes out last. The order matters, because the backup must be made
 * while the path still names the old manifest, and a failed audio write must stop the save before
 * either manifest is touched. Whether a manifest holds tracks is remembered in a process-wide,
 * mutex-guarded map that the emptiness check, the backup and the final write share.
 */
#include "studio/library/library_snapshot.h"

#include <mutex>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/disk_problem_text.h"
#include "studio/library/library_manifest_memo.h"

namespace zantoro {

namespace {

// A probe that fails counts as absent instead of throwing, so the caller goes on to the write,
// which reports the actual problem.
bool fileExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

void writeClip(const Float32AudioClip& clip, const std::filesystem::path& path) {
    // The view passed on owns nothing, so this local must keep the image alive until the write
    // returns.
    const WavImage bytes = clip.canonicalFloat32WavData();
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// Null stands for three cases: no entry, an entry without a clip, and a clip that is still
// incomplete. The pointer is borrowed from the map and must not outlive its entry.
const Float32AudioClip* completeClip(const ClipMap& clips, const Uuid& id) {
    auto it = clips.find(id);
    if (it == clips.end() || !it->second || !it->second->isComplete()) return nullptr;
    return it->second.get();
}

template <class Value>
std::optional<std::map<DynamicsStyle, Value>> nonEmpty(const std::map<DynamicsStyle, Value>& map) {
    if (map.empty()) return std::nullopt;
    return map;
}

// Empty overviews are dropped before the map itself is tested, so a map whose only version has no
// values is stored as an absent field, not as an empty one.
std::optional<std::map<DynamicsStyle, WaveformOverview>> nonEmptyOverviews(
    const std::map<DynamicsStyle, WaveformOverview>& map) {
    std::map<DynamicsStyle, WaveformOverview> kept;
    for (const auto& [version, values] : map)
        if (!values.empty()) kept.emplace(version, values);
    return nonEmpty(kept);
}

// Reading and decoding errors both end as none, which lets callers treat a missing, damaged or
// unreadable manifest alike. The text is handed out only after it has decoded.
std::optional<PersistedLibraryManifest> decodedManifest(const std::filesystem::path& path,
                                                        std::string* bytes = nullptr) {
    try {
        std::string text = readWholeFile(path);
        auto manifest = PersistedLibraryManifest::fromFileBytes(text);
        if (bytes) *bytes = std::move(text);
        return manifest;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Carried tracks count too: a manifest with no readable track and one unreadable one is not empty,
// so it is still backed up and protected.
bool holdsTracks(const PersistedLibraryManifest& manifest) {
    return !manifest.tracks.empty() || !manifest.unreadableTracks.empty();
}

// Whether a manifest file holds tracks, remembered per file identity: decoding a large library takes far
// longer than writing it, and every save asks about the manifest it is going to replace. A file that was
// replaced or touched since (another inode, size or modification time) is decoded again.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

struct KnownManifest {
    FileIdentity identity;
    bool holdsTracks = false;
};

// Guards knownManifests. The file is looked up with stat before the lock is taken, so no disk
// access happens while it is held.
std::mutex knownManifestsMutex;
std::map<std::filesystem::path, KnownManifest> knownManifests;

// The identity is taken at the moment of the call, so the file must already be in its final place.
// Without a file, nothing is recorded.
void remember(const std::filesystem::path& path, bool holds) {
    if (auto identity = identityOf(path)) {
        std::lock_guard lock(knownManifestsMutex);
        knownManifests[path] = KnownManifest{*identity, holds};
    }
}

// None means unknown, not "holds no tracks": the file is missing, was never recorded or has
// changed since, and the caller has to decode it.
std::optional<bool> rememberedHoldsTracks(const std::filesystem::path& path) {
    auto identity = identityOf(path);
    if (!identity) return std::nullopt;
    std::lock_guard lock(knownManifestsMutex);
    auto it = knownManifests.find(path);
    if (it == knownManifests.end() || !(it->second.identity == *identity)) return std::nullopt;
    return it->second.holdsTracks;
}

// Whether the file decodes as a manifest holding a track (false when it cannot be read or decoded).
bool manifestHoldsTracks(const std::filesystem::path& path) {
    if (auto known = rememberedHoldsTracks(path)) return *known;
    auto manifest = decodedManifest(path);
    const bool holds = manifest && holdsTracks(*manifest);
    // A failed decode is remembered as false as well, so a damaged manifest is not decoded again
    // on each save until its identity changes.
    remember(path, holds);
    return holds;
}

}  // namespace

void rememberManifestHoldsTracks(const std::filesystem::path& manifest, bool holds) {
    remember(manifest, holds);
}

// Tries the most readable wording first: a disk problem in user words, then the description of an
// Error, then what(). The pointer must hold an exception, since rethrowing a null one is
// undefined.
std::string describeError(const std::exception_ptr& error) {
    if (auto disk = diskProblemInUserWords(error)) return *disk;
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.description;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

std::string masterAudioFilename(const Uuid& trackID, DynamicsStyle version) {
    // This version carries no key in its name, which makes it the same name makePersistedTrack
    // falls back to for a resident master.
    if (version == DynamicsStyle::moreDynamic) return trackID.text() + "-master.float32.wav";
    return trackID.text() + "-" + std::string(versionKey(version)) + "-master.float32.wav";
}

std::optional<PersistedTrack> makePersistedTrack(const MasterTrack& track,
                                                 const AudioReferenceMap& references,
                                                 const ClipMap& originalClips, const ClipMap& masteredClips,
                                                 bool writeAudioFiles,
                                                 const std::filesystem::path& audioDirectory) {
    const auto referenceIt = references.find(track.id);
    const PersistedAudioReference* reference =
        referenceIt == references.end() ? nullptr : &referenceIt->second;
    const auto originalIt = originalClips.find(track.id);
    const bool hasResidentOriginal = originalIt != originalClips.end() && originalIt->second;
    if (!reference && !hasResidentOriginal) return std::nullopt;

    // A name already on record wins over the default, so the entry keeps pointing at the file that
    // exists under it.
    const std::string sourceName =
        reference ? reference->sourceFilename : PersistedTrack::defaultSourceFilename(track.id);
    const Float32AudioClip* completeMaster = completeClip(masteredClips, track.id);
    std::optional<std::string> masterName;
    // A complete resident master always gets a name. Otherwise the name comes only from the
    // reference, and only if the track claims a master; with neither, it stays unset and
    // hasMasteredAudio is stored as false below.
    if (completeMaster)
        masterName = reference && reference->masteredFilename ? *reference->masteredFilename
                                                              : track.id.text() + "-master.float32.wav";
    else if (track.hasMasteredAudio && reference)
        masterName = reference->masteredFilename;

    if (const Float32AudioClip* original = completeClip(originalClips, track.id)) {
        const auto sourcePath = audioDirectory / sourceName;
        // An existing source is left alone, so repeated saves cost one existence check. This does
        // not depend on writeAudioFiles.
        if (!fileExists(sourcePath)) writeClip(*original, sourcePath);
    }
    // Unlike the source, the master is written over an existing file, because a new render can
    // reuse the same name.
    if (writeAudioFiles && completeMaster && masterName)
        writeClip(*completeMaster, audioDirectory / *masterName);

    PersistedTrack persisted;
    persisted.id = track.id;
    persisted.name = track.name;
    persisted.subtitle = track.subtitle;
    persisted.duration = track.duration;
    persisted.fileSize = track.fileSize;
    persisted.fileTypeLabel = track.fileTypeLabel;
    // Both conditions are needed so that the manifest does not claim a master without naming its
    // file.
    persisted.hasMasteredAudio = track.hasMasteredAudio && masterName.has_value();
    persisted.metrics = track.metrics;
    persisted.options = track.options;
    persisted.masterVersionOptions = nonEmpty(track.masterVersionOptions);
    persisted.lastRenderedOptions = track.lastRenderedOptions;
    persisted.previewSource = track.previewSource;
    persisted.waveformSeed = track.waveformSeed;
    persisted.waveformValues = track.waveformValues;
    persisted.rmsWaveformValues = track.rmsWaveformValues;
    persisted.masteredWaveformValues = track.masteredWaveformValues;
    persisted.masteredRMSWaveformValues = track.masteredRMSWaveformValues;
    persisted.sourceFilename = sourceName;
    persisted.masteredFilename = masterName;
    if (reference) {
        persisted.masteredVersionFilenames = nonEmpty(reference->masteredVersionFilenames);
        persisted.masteredVersionWaveformValues = nonEmptyOverviews(reference->masteredVersionWaveformValues);
        persisted.masteredVersionRMSWaveformValues =
            nonEmptyOverviews(reference->masteredVersionRMSWaveformValues);
        persisted.lastRenderedVersionOptions = nonEmpty(reference->lastRenderedVersionOptions);
    }
    if (!track.notes.empty()) persisted.notes = track.notes;
    // A failed track also never gets firstMasterPending below, so the two flags are not stored
    // together.
    if (track.stage == RenderStage::failed) persisted.renderFailed = true;
    // Only while it never had a master: one made once and lost since is not made again by itself.
    if (track.firstMasterPending && track.stage != RenderStage::failed && !persisted.hasMasteredAudio &&
        !track.lastRenderedOptions)
        persisted.firstMasterPending = true;
    return persisted;
}

// Stops at the first match. A folder that is missing or cannot be listed gives false, which leaves
// the decision to the manifests in persistedLibraryWouldBeLost.
bool hasPersistedSourceFiles(const std::filesystem::path& audioDirectory) {
    static constexpr std::string_view suffix = "-source.float32.wav";
    std::error_code error;
    for (std::filesystem::directory_iterator it(audioDirectory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // The length test must come first, or the subtraction would wrap around for short names
        // and compare would throw. For "a-source.float32.wav", 20 characters against a suffix of
        // 19, the comparison starts at position 1.
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    return false;
}

bool persistedLibraryWouldBeLost(const std::filesystem::path& manifest, const std::filesystem::path& backup,
                                 const std::filesystem::path& audioDirectory) {
    // The cheapest test first: a large manifest takes far longer to decode than the folder to list.
    if (hasPersistedSourceFiles(audioDirectory)) return true;
    // The backup is decoded only when the manifest is missing, undecodable or without tracks.
    return manifestHoldsTracks(manifest) || manifestHoldsTracks(backup);
}

namespace {

// The manifest is only ever replaced by renaming a new file over it, never rewritten in place, so a hard
// link keeps the snapshot being replaced without copying a large library twice on every save. False
// where the folder's file system has no hard links.
bool linkBackup(const std::filesystem::path& manifest, const std::filesystem::path& backup) {
    // link refuses an existing target, so the link is made under a temporary name and renamed over
    // the backup, which swaps it in one step. A leftover from an interrupted run has to go first
    // for the same reason.
    const std::filesystem::path temporary = backup.string() + ".link";
    ::unlink(temporary.c_str());
    if (::link(manifest.c_str(), temporary.c_str()) != 0) return false;
    const bool renamed = ::rename(temporary.c_str(), backup.c_str()) == 0;
    // Also when the backup already was this very file (rename then leaves both names in place).
    ::unlink(temporary.c_str());
    return renamed;
}

}  // namespace

void backupLibraryManifest(const std::filesystem::path& manifest, const std::filesystem::path& backup,
                           const StudioDiagnostics& diagnostics) {
    // A manifest without tracks never replaces the backup. If a library of three tracks is saved
    // as empty twice, the first save backs up the three and the second returns here, so they
    // remain in the backup.
    if (!manifestHoldsTracks(manifest)) return;
    try {
        if (!linkBackup(manifest, backup)) writeFileAtomically(backup, readWholeFile(manifest));
        remember(backup, true);
    } catch (...) {
        // The error ends here: a failed backup is reported but does not stop the save that asked
        // for it.
        if (diagnostics)
            diagnostics("Zantoro library manifest backup failed: " + describeError(std::current_exception()));
    }
}

LibrarySnapshotResult writeLibrarySnapshot(const LibrarySnapshotInput& input, const LibraryFolders& folders,
                                           bool writeAudioFiles, bool allowEmpty,
                                           const StudioDiagnostics& diagnostics) {
    try {
        const std::filesystem::path libraryDirectory = folders.libraryDirectory();
        const std::filesystem::path audioDirectory = folders.audioDirectory();
        const auto manifestPath = libraryDirectory / kLibraryManifestName;
        const auto backupPath = libraryDirectory / kLibraryBackupName;

        PersistedLibraryManifest manifest;
        manifest.selectedTrackID = input.selectedTrackID;
        manifest.tracks.reserve(input.library.size());
        for (const MasterTrack& track : input.library) {
            auto persisted = makePersistedTrack(track, input.audioReferences, input.originalClips,
                                                input.masteredClips, writeAudioFiles, audioDirectory);
            // Tracks with neither a reference nor a resident original are left out, so a non-empty
            // library can still yield an empty manifest.
            if (persisted) manifest.tracks.push_back(std::move(*persisted));
        }
        manifest.unreadableTracks = input.carriedTracks;

        // Tests the finished manifest, not the input, and runs before the backup and the write, so
        // a skipped save leaves both manifests as they were.
        if (!holdsTracks(manifest) && !allowEmpty &&
            persistedLibraryWouldBeLost(manifestPath, backupPath, audioDirectory)) {
            if (diagnostics)
                diagnostics("Zantoro skipped an empty library snapshot to preserve existing local tracks.");
            return {LibrarySnapshotStatus::skippedEmpty, std::nullopt};
        }
        backupLibraryManifest(manifestPath, backupPath, diagnostics);
        if (input.textCache) {
            input.textCache->writeManifest(manifest, manifestPath);
        } else {
            writeFileAtomically(manifestPath, manifest.fileText());
        }
        // Has to follow the write, so that the identity is the new file's. The next save can then
        // decide about its backup without decoding this manifest.
        remember(manifestPath, holdsTracks(manifest));
        return {LibrarySnapshotStatus::written, std::nullopt};
    } catch (...) {
        const std::exception_ptr caught = std::current_exception();
        const std::string description = describeError(caught);
        if (diagnostics) diagnostics("Zantoro persistence failed: " + description);
        try {
            // Rethrown only to sort by type: an Error is returned as it is, anything else is
            // wrapped in one that carries the description.
            std::rethrow_exception(caught);
        } catch (const Error& error) {
            return {LibrarySnapshotStatus::failed, error};
        } catch (...) {
            return {LibrarySnapshotStatus::failed, Error("Zantoro.Library", 1, description)};
        }
    }
}

}  // namespace zantoro
