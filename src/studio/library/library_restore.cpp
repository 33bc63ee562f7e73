#include "studio/library/library_restore.h"

#include <ctime>
#include <system_error>
#include <unordered_set>

#include "model/decoding_error.h"
#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "studio/library/library_manifest_memo.h"
#include "studio/library/library_migration.h"
#include "studio/library/waveform_display.h"

namespace zantoro {

namespace {

// The audio folder's file names, listed once: a large library would otherwise cost thousands of stat
// calls at launch. None when the folder cannot be listed: that says nothing about which files exist.
std::optional<std::unordered_set<std::string>> audioFileNames(const std::filesystem::path& audioDirectory) {
    std::unordered_set<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(audioDirectory, error), end; !error && it != end;
         it.increment(error))
        names.insert(it->path().filename().string());
    if (error) return std::nullopt;
    return names;
}

template <class Value>
std::map<DynamicsStyle, Value> orEmpty(std::optional<std::map<DynamicsStyle, Value>>& map) {
    return map ? std::move(*map) : std::map<DynamicsStyle, Value>{};
}

// The overview when usable, else empty. An overview not decoded yet is judged when first used, so a
// large library's overviews are read after the window is up.
WaveformOverview usableOrEmpty(const WaveformOverview& values) {
    if (values.isDecoded()) return isUsableWaveform(values) ? values : WaveformOverview();
    return WaveformOverview::deferred(
        [values] { return isUsableWaveform(values) ? values : WaveformOverview(); });
}

WaveformOverview usableOrEmpty(std::optional<WaveformOverview>& values) {
    return values ? usableOrEmpty(*values) : WaveformOverview();
}

// Usable version overviews; one not decoded yet stays, to read as empty when it turns out unusable.
std::map<DynamicsStyle, WaveformOverview> usableOverviews(
    std::optional<std::map<DynamicsStyle, WaveformOverview>>& map) {
    std::map<DynamicsStyle, WaveformOverview> kept;
    if (!map) return kept;
    for (auto& [version, values] : *map)
        if (!values.isDecoded() || isUsableWaveform(values)) kept.emplace(version, usableOrEmpty(values));
    return kept;
}

// The current master's overviews are stored twice (as the track's and as its version's): the version's
// own when it has a usable one, else the track's; equal arrays are kept once, shared by the track and
// its reference.
void shareCurrentOverview(std::map<DynamicsStyle, WaveformOverview>& versions, DynamicsStyle current,
                          WaveformOverview& own) {
    const auto entry = versions.find(current);
    if (own.isDecoded() && (entry == versions.end() || entry->second.isDecoded())) {
        if (own.empty()) return;
        const auto [stored, added] = versions.emplace(current, own);
        if (!added && stored->second == own) own = stored->second;
        return;
    }
    if (entry == versions.end()) {
        versions.emplace(current, own);
        return;
    }
    const WaveformOverview stored = entry->second;
    const WaveformOverview mine = own;
    own = WaveformOverview::deferred(
        [stored, mine] { return !stored.empty() && stored == mine ? stored : mine; });
    entry->second = WaveformOverview::deferred([stored, own] { return !stored.empty() ? stored : own; });
}

bool isUndecodable(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.domain == kDecodingErrorDomain;
    } catch (...) {
        return false;
    }
}

std::string twoDigits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10 % 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

const PersistedLibraryState& PersistedLibraryState::empty() {
    static const PersistedLibraryState state;
    return state;
}

std::string restoredRenderNote(bool sourceAvailable, bool masterAvailable, const StudioTextLookup& text) {
    if (masterAvailable) return text("renderNote.restoredFromLocalLibrary");
    if (sourceAvailable) return text("renderNote.waitingForLocalMastering");
    return text("error.selectedSongUnavailable");
}

bool manifestClaimsSelection(const std::filesystem::path& manifest) {
    try {
        return PersistedLibraryManifest::fromFileBytes(readWholeFile(manifest)).selectedTrackID.has_value();
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<PersistedLibraryState> loadPersistedLibraryState(const std::filesystem::path& libraryDirectory,
                                                               const std::filesystem::path& audioDirectory,
                                                               std::string_view fileName,
                                                               const StudioTextLookup& text,
                                                               const StudioDiagnostics& diagnostics,
                                                               OverviewDecoding overviews) {
    const std::filesystem::path manifestPath = libraryDirectory / fileName;
    std::error_code existsError;
    if (!std::filesystem::exists(manifestPath, existsError)) return std::nullopt;
    // A folder or a FIFO in the manifest's place can never be read, and every save would fail on it: it
    // is as unreadable as a damaged file, and set aside like one.
    if (!std::filesystem::is_regular_file(manifestPath, existsError))
        throw dataCorruptedError("", "The library file is not a regular file.");

    std::vector<std::string> skipped;
    // A large manifest is scanned, not held: its overview arrays stay in the file until they are used.
    const auto file = OpenedFile::open(manifestPath);
    PersistedLibraryManifest manifest =
        overviews == OverviewDecoding::whenFirstUsed && file->size() >= kDeferredOverviewsManifestBytes
            ? PersistedLibraryManifest::fromFileDeferringOverviews(file, &skipped)
            : PersistedLibraryManifest::fromFileBytes(file->readAll(), &skipped);
    // The first save asks whether this file holds tracks before it replaces it: known now.
    rememberManifestHoldsTracks(manifestPath, !manifest.tracks.empty() || !manifest.unreadableTracks.empty());
    if (diagnostics)
        for (const auto& line : skipped) diagnostics("Zantoro restore: " + line);

    // An audio folder that cannot be listed is not an empty one: the manifest is taken as written (every
    // file it names counts as there), and the caller holds back every save until the folder reads again.
    const std::optional<std::unordered_set<std::string>> files = audioFileNames(audioDirectory);
    auto exists = [&](const std::string& name) { return !files || files->count(name) > 0; };

    PersistedLibraryState state;
    state.library.reserve(manifest.tracks.size());
    for (PersistedTrack& persisted : manifest.tracks) {
        const bool sourcePresent = exists(persisted.sourceFilename);
        const DynamicsStyle current = persisted.options.dynamics;

        std::map<DynamicsStyle, std::string> versionFiles;
        for (const auto& [version, name] : orEmpty(persisted.masteredVersionFilenames))
            if (exists(name)) versionFiles.emplace(version, name);
        auto renderedVersionOptions = orEmpty(persisted.lastRenderedVersionOptions);
        auto versionOptions = orEmpty(persisted.masterVersionOptions);
        auto versionPeaks = usableOverviews(persisted.masteredVersionWaveformValues);
        auto versionRMS = usableOverviews(persisted.masteredVersionRMSWaveformValues);

        // The Balanced default name stands for the current master only when Balanced is the current
        // version: another version's master must never be restored from the Balanced file.
        std::vector<std::string> candidates;
        if (auto it = versionFiles.find(current); it != versionFiles.end()) candidates.push_back(it->second);
        if (persisted.masteredFilename) candidates.push_back(*persisted.masteredFilename);
        if (current == DynamicsStyle::moreDynamic && files)
            candidates.push_back(masterAudioFilename(persisted.id, current));
        std::optional<std::string> masterName;
        for (const auto& candidate : candidates)
            if (exists(candidate)) {
                masterName = candidate;
                break;
            }

        std::optional<MasteringOptions> renderedOptions = persisted.lastRenderedOptions;
        if (masterName) {
            versionFiles.emplace(current, *masterName);
            if (!renderedOptions) renderedOptions = persisted.options;
            renderedVersionOptions.emplace(current, *renderedOptions);
        }
        versionOptions.emplace(current, persisted.options);

        WaveformOverview masteredPeaks;
        WaveformOverview masteredRMS;
        if (masterName) {
            masteredPeaks = usableOrEmpty(persisted.masteredWaveformValues);
            masteredRMS = usableOrEmpty(persisted.masteredRMSWaveformValues);
            shareCurrentOverview(versionPeaks, current, masteredPeaks);
            shareCurrentOverview(versionRMS, current, masteredRMS);
        } else {
            std::erase_if(versionPeaks, [&](const auto& entry) { return !versionFiles.count(entry.first); });
            std::erase_if(versionRMS, [&](const auto& entry) { return !versionFiles.count(entry.first); });
        }

        MasterTrack track;
        track.id = persisted.id;
        track.name = persisted.name;
        track.subtitle = persisted.subtitle;
        track.hasOriginalAudio = sourcePresent;
        track.hasMasteredAudio = masterName.has_value();
        track.duration = persisted.duration;
        track.fileSize = persisted.fileSize;
        track.fileTypeLabel = persisted.fileTypeLabel;
        track.stage = masterName ? RenderStage::ready : RenderStage::idle;
        track.progress = masterName ? 1.0 : 0.0;
        track.metrics = persisted.metrics;
        track.options = persisted.options;
        track.masterVersionOptions = std::move(versionOptions);
        track.lastRenderedOptions = renderedOptions;
        track.previewSource =
            persisted.previewSource.value_or(masterName ? PreviewSource::mastered : PreviewSource::original);
        track.waveformSeed = persisted.waveformSeed;
        track.waveformValues = usableOrEmpty(persisted.waveformValues);
        track.rmsWaveformValues = usableOrEmpty(persisted.rmsWaveformValues);
        track.masteredWaveformValues = std::move(masteredPeaks);
        track.masteredRMSWaveformValues = std::move(masteredRMS);
        track.notes = persisted.notes.value_or("");
        track.lastRenderNote = restoredRenderNote(sourcePresent, masterName.has_value(), text);
        // Kept when the source is gone too: the song was promised its master, and the launch tells why it
        // cannot have it.
        track.firstMasterPending =
            persisted.firstMasterPending.value_or(false) && !masterName && !renderedOptions;
        // A song whose last render failed stays failed (and can be mastered again) until a master exists;
        // without its source it says so.
        if (persisted.renderFailed.value_or(false) && !masterName) {
            track.stage = RenderStage::failed;
            if (sourcePresent) track.lastRenderNote = text("renderNote.localMasteringFailed");
        }

        PersistedAudioReference reference;
        reference.id = persisted.id;
        reference.name = persisted.name;
        reference.sourceFilename = persisted.sourceFilename;
        reference.masteredFilename = masterName;
        reference.masteredVersionFilenames = std::move(versionFiles);
        reference.hasMasteredAudio = masterName.has_value();
        reference.options = persisted.options;
        reference.lastRenderedOptions = renderedOptions;
        reference.masteredVersionWaveformValues = std::move(versionPeaks);
        reference.masteredVersionRMSWaveformValues = std::move(versionRMS);
        reference.lastRenderedVersionOptions = std::move(renderedVersionOptions);
        state.audioReferences.insert_or_assign(track.id, std::move(reference));
        state.library.push_back(std::move(track));
    }

    if (!state.library.empty()) {
        const MasterTrack* selected = &state.library.front();
        if (manifest.selectedTrackID)
            for (const auto& track : state.library)
                if (track.id == *manifest.selectedTrackID) {
                    selected = &track;
                    break;
                }
        state.selectedTrackID = selected->id;
        state.selectedOptions = selected->options;
        // The first screen shows the selected track's waveforms.
        decodeOverviews(*selected, state.audioReferences.at(selected->id));
    }
    state.carriedTracks = std::move(manifest.unreadableTracks);
    if (!files) state.unlistableAudioFolder = audioDirectory;
    return state;
}

std::optional<std::filesystem::path> setAsideUnreadableManifest(const std::filesystem::path& manifest,
                                                                std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const std::string stamp = std::to_string(utc.tm_year + 1900) + twoDigits(utc.tm_mon + 1) +
                              twoDigits(utc.tm_mday) + "-" + twoDigits(utc.tm_hour) + twoDigits(utc.tm_min) +
                              twoDigits(utc.tm_sec);
    const std::string stem = manifest.stem().string() + ".unreadable-" + stamp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path target =
            manifest.parent_path() / (stem + (attempt ? "-" + std::to_string(attempt) : "") + ".json");
        std::error_code error;
        if (std::filesystem::exists(target, error)) continue;
        std::filesystem::rename(manifest, target, error);
        if (error) return std::nullopt;
        return target;
    }
    return std::nullopt;
}

void decodeOverviews(const MasterTrack& track, const PersistedAudioReference& reference) {
    for (const WaveformOverview* overview : {&track.waveformValues, &track.rmsWaveformValues,
                                             &track.masteredWaveformValues, &track.masteredRMSWaveformValues})
        overview->size();
    for (const auto* map :
         {&reference.masteredVersionWaveformValues, &reference.masteredVersionRMSWaveformValues})
        for (const auto& [version, overview] : *map) overview.size();
}

PersistedLibraryState restoreLibrary(const LibraryFolders& folders, const StudioTextLookup& text,
                                     const StudioDiagnostics& diagnostics,
                                     std::chrono::system_clock::time_point now, OverviewDecoding overviews) {
    auto failed = [&](const std::exception_ptr& error) {
        if (diagnostics) diagnostics("Zantoro restore failed: " + describeError(error));
    };
    std::filesystem::path libraryDirectory;
    std::filesystem::path audioDirectory;
    try {
        libraryDirectory = folders.libraryDirectory();
        audioDirectory = folders.audioDirectory();
    } catch (...) {
        failed(std::current_exception());
        return PersistedLibraryState::empty();
    }

    std::vector<std::filesystem::path> setAside;
    bool everyManifestRead = true;
    // A manifest that cannot be decoded at all is moved aside before any snapshot could replace it, so a
    // damaged library stays repairable.
    auto load = [&](std::string_view name) -> std::optional<PersistedLibraryState> {
        try {
            return loadPersistedLibraryState(libraryDirectory, audioDirectory, name, text, diagnostics,
                                             overviews);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            everyManifestRead = false;
            failed(error);
            if (isUndecodable(error))
                if (auto moved = setAsideUnreadableManifest(libraryDirectory / name, now))
                    setAside.push_back(*moved);
            throw;
        }
    };
    auto finish = [&](PersistedLibraryState state) {
        state.setAsideManifests = setAside;
        state.everyManifestRead = everyManifestRead;
        return state;
    };

    std::optional<PersistedLibraryState> primary;
    try {
        primary = load(kLibraryManifestName);
    } catch (...) {
        primary.reset();
    }
    if (primary && primary->holdsTracks()) return finish(std::move(*primary));

    if (!primary || manifestClaimsSelection(libraryDirectory / kLibraryManifestName)) {
        std::optional<PersistedLibraryState> backup;
        try {
            backup = load(kLibraryBackupName);
        } catch (...) {
            return finish(PersistedLibraryState::empty());
        }
        if (backup && backup->holdsTracks()) {
            if (diagnostics)
                diagnostics("Zantoro restored the local library from the previous manifest backup.");
            backup->restoredFromBackup = true;
            return finish(std::move(*backup));
        }
    }

    try {
        if (auto migrated = migrateLegacyLibraryIfNeeded(libraryDirectory, audioDirectory, primary, folders,
                                                         text, diagnostics, now))
            return finish(std::move(*migrated));
    } catch (...) {
        failed(std::current_exception());
        everyManifestRead = false;
        return finish(PersistedLibraryState::empty());
    }
    return finish(primary ? std::move(*primary) : PersistedLibraryState::empty());
}

}  // namespace zantoro
