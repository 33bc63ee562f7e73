/*
 * Reads time windows of a track's stored source or current master and returns each with the record
 * that fits it. `hydratePlaybackWindow` chooses the branch; the master branch first finds a file
 * on disk, loads the window, and then records the file name and rendered options in a copy of the
 * reference. The caller's reference is never changed. A missing master is signalled by one error
 * domain and code, which `isMissingStoredMasterError` recognizes.
 */
#include "studio/library/playback_window.h"

#include <system_error>
#include <vector>

#include "platform/error.h"
#include "studio/library/library_snapshot.h"
#include "studio/library/master_versions.h"

namespace zantoro {

bool clipCovers(const Float32AudioClip& clip, double time, double tolerance) {
    // A clip starting at 10 s with 16 s available and a tolerance of 0.05 covers 9.95 to 26.05,
    // both ends included.
    const double start = clip.availableStartTime();
    return start - tolerance <= time && time <= start + clip.availableDuration() + tolerance;
}

// Rethrows the held exception to inspect its type. A null pointer or any other exception gives
// false, and nothing escapes.
bool isMissingStoredMasterError(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const Error& thrown) {
        // Must stay in step with the domain and code thrown by the two master checks below.
        return thrown.domain == "Zantoro.LibraryAudio" && thrown.code == 7;
    } catch (...) {
    }
    return false;
}

std::optional<std::string> findStoredMasterFile(const PersistedAudioReference& reference,
                                                const std::filesystem::path& directory) {
    const DynamicsStyle version = reference.options.dynamics;
    std::vector<std::string> candidates;
    if (auto it = reference.masteredVersionFilenames.find(version);
        it != reference.masteredVersionFilenames.end())
        candidates.push_back(it->second);
    if (reference.masteredFilename) candidates.push_back(*reference.masteredFilename);
    candidates.push_back(masterAudioFilename(reference.id, version));
    for (const auto& name : candidates) {
        // The overload with an error code makes an entry that cannot be examined count as not
        // found, so the next candidate is tried.
        std::error_code error;
        if (!name.empty() && std::filesystem::is_regular_file(directory / name, error)) return name;
    }
    return std::nullopt;
}

MasteringOptions renderedOptionsOfVersion(const PersistedAudioReference& reference, DynamicsStyle version) {
    if (auto it = reference.lastRenderedVersionOptions.find(version);
        it != reference.lastRenderedVersionOptions.end())
        return it->second;
    if (reference.lastRenderedOptions) return *reference.lastRenderedOptions;
    return masterVersionDefaults(version);
}

HydratedPlaybackWindow hydratePlaybackWindow(const PersistedAudioReference& reference, PreviewSource source,
                                             double start, double duration, const LibraryFolders& folders,
                                             const std::string& missingMasterMessage) {
    if (source == PreviewSource::original) {
        Float32AudioClipPtr clip = Float32AudioClip::loadWindow(
            folders.audioDirectory() / reference.sourceFilename, "wav", start, duration);
        // The reference goes back unchanged, with its last rendered options as recorded, possibly
        // none.
        return {reference, PreviewSource::original, std::move(clip), reference.lastRenderedOptions};
    }
    // The flag decides before the disk is looked at, so a master file lying in the folder is not
    // picked up without it.
    if (!reference.hasMasteredAudio) throw Error("Zantoro.LibraryAudio", 7, missingMasterMessage);
    HydratedPersistedMasterAudio master =
        readMasterPlaybackWindow(reference, start, duration, folders, missingMasterMessage);
    return {std::move(master.reference), PreviewSource::mastered, std::move(master.masteredClip),
            std::move(master.restoredRenderedOptions)};
}

HydratedPersistedMasterAudio readMasterPlaybackWindow(const PersistedAudioReference& reference, double start,
                                                      double duration, const LibraryFolders& folders,
                                                      const std::string& missingMasterMessage) {
    const DynamicsStyle version = reference.options.dynamics;
    const std::filesystem::path directory = folders.audioDirectory();
    const std::optional<std::string> found = findStoredMasterFile(reference, directory);
    if (!found) throw Error("Zantoro.LibraryAudio", 7, missingMasterMessage);

    Float32AudioClipPtr clip = Float32AudioClip::loadWindow(directory / *found, "wav", start, duration);
    PersistedAudioReference updated = reference;
    // The name goes into both places that `findStoredMasterFile` tries first, so after a fallback
    // to the canonical name the returned reference leads straight to that file.
    updated.masteredFilename = *found;
    updated.masteredVersionFilenames[version] = *found;
    updated.hasMasteredAudio = true;
    const MasteringOptions rendered = renderedOptionsOfVersion(reference, version);
    updated.lastRenderedOptions = rendered;
    updated.lastRenderedVersionOptions[version] = rendered;
    return {std::move(updated), std::move(clip), rendered};
}

HydratedPersistedSourceAudio readSourcePlaybackWindow(const PersistedAudioReference& reference,
                                                      double duration, const LibraryFolders& folders) {
    // Starts at 0, so this gives the opening of the source; other positions go through
    // `hydratePlaybackWindow`.
    Float32AudioClipPtr clip =
        Float32AudioClip::loadWindow(folders.audioDirectory() / reference.sourceFilename, "wav", 0, duration);
    return {reference, std::move(clip)};
}

}  // namespace zantoro
