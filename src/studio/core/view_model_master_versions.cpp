// Which master versions of the selected track can be played, are being rendered or cannot be had; the
// picker's button states; switching the selected track to another ready version.

#include <algorithm>
#include <cmath>

#include "localization/app_localization.h"
#include "model/finishing_pack_loading.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

std::set<DynamicsStyle> MasteringStudioViewModel::persistedMasterVersions(const Uuid& id) const {
    return playbackFeed_->storedMasterVersions(id);
}

bool MasteringStudioViewModel::isMasterVersionQueued(DynamicsStyle version, const Uuid& id) const {
    if (activeBackgroundMasterVersionRequest == BackgroundMasterVersionRequest{id, version}) return true;
    auto work = backgroundMasterVersionWork.find(id);
    return work != backgroundMasterVersionWork.end() && work->second.versions.count(version) > 0;
}

namespace {

// The version the track's foreground render makes (or the one the controls show while it is busy).
bool rendersInForeground(const MasterTrack& track, DynamicsStyle version,
                         const std::map<Uuid, BackgroundMasterVersionRequest>& requests,
                         const MasteringOptions& options) {
    auto request = requests.find(track.id);
    if (request != requests.end() && request->second == BackgroundMasterVersionRequest{track.id, version})
        return true;
    return options.dynamics == version;
}

}  // namespace

MasterVersionAvailability MasteringStudioViewModel::masterVersionAvailability(DynamicsStyle version) const {
    const MasterTrack* track = selectedTrack();
    if (!track) return MasterVersionAvailability::unavailable;
    if (isBusy(*track) &&
        rendersInForeground(*track, version, foregroundMasterVersionRequests.get(), options.get()))
        return MasterVersionAvailability::loading;
    if (persistedMasterVersions(track->id).count(version)) return MasterVersionAvailability::ready;
    if (version != DynamicsStyle::moreDynamic && !playbackFeed_->isFinishingPackAvailable(version))
        return MasterVersionAvailability::unavailable;
    if (isMasterVersionQueued(version, track->id)) return MasterVersionAvailability::loading;
    const auto& failed = failedMasterVersions.get();
    if (auto entry = failed.find(track->id); entry != failed.end() && entry->second.count(version))
        return MasterVersionAvailability::failed;
    return MasterVersionAvailability::unavailable;
}

std::optional<double> MasteringStudioViewModel::masterVersionProgress(DynamicsStyle version) const {
    const MasterTrack* track = selectedTrack();
    if (!track) return std::nullopt;
    const auto& stored = backgroundMasterVersionProgress.get();
    auto entry = stored.find(BackgroundMasterVersionRequest{track->id, version});
    if (isBusy(*track) &&
        rendersInForeground(*track, version, foregroundMasterVersionRequests.get(), options.get())) {
        const double own = clampedMasterVersionProgress(track->progress);
        if (entry == stored.end()) return own;
        return std::max(entry->second, own);
    }
    if (entry == stored.end()) return std::nullopt;
    return entry->second;
}

void MasteringStudioViewModel::refreshMasterVersionButtonStates() {
    std::map<DynamicsStyle, MasterVersionButtonState> states;
    for (DynamicsStyle version : allDynamicsStyles)
        states[version] =
            MasterVersionButtonState{masterVersionAvailability(version), masterVersionProgress(version)};
    if (states == masterVersionButtonStates.get()) return;
    masterVersionButtonStates = std::move(states);
}

void MasteringStudioViewModel::setMasterVersionProgress(std::optional<double> fraction,
                                                        const BackgroundMasterVersionRequest& request) {
    renders_->setVersionProgress(fraction, request);
}

bool MasteringStudioViewModel::controlsDifferFromRenderedMaster() const {
    const MasterTrack* track = selectedTrack();
    const MasteringOptions reference = track && track->lastRenderedOptions
                                           ? *track->lastRenderedOptions
                                           : MasteringOptions::defaultOptions();
    return !(options.get() == reference);
}

void MasteringStudioViewModel::selectMasterVersion(DynamicsStyle version) {
    if (!selectedTrack()) return;
    flushPendingLiveOptionsSelectionSync(true);
    const MasterTrack* track = selectedTrack();
    if (!track || !track->hasMasteredAudio || isBusy(*track)) return;
    const Uuid id = track->id;
    auto own = track->masterVersionOptions.find(version);
    const MasteringOptions versionOptions =
        own != track->masterVersionOptions.end() ? own->second : masterVersionDefaults(version);
    if (previewSource.get() == PreviewSource::mastered && options.get().dynamics == version &&
        options.get() == versionOptions)
        return;
    if (masterVersionAvailability(version) != MasterVersionAvailability::ready) {
        const std::string name = text_(displayKey(version));
        showBanner(BannerMessage{
            Uuid::random(),
            AppLocalization::substitute(text_("banner.masterVersionPreparing"), {{"version", name}}),
            "hourglass"});
        return;
    }
    ++userActions_;
    switchToMasterVersion(version, id, versionOptions);
}

void MasteringStudioViewModel::switchToMasterVersion(DynamicsStyle version, const Uuid& id,
                                                     const MasteringOptions& versionOptions) {
    const MasterTrack* found = library.find(id);
    auto reference = audioReferences.find(id);
    if (!found || reference == audioReferences.end()) return;

    std::optional<std::string> filename;
    if (auto named = reference->second.masteredVersionFilenames.find(version);
        named != reference->second.masteredVersionFilenames.end())
        filename = named->second;
    else if (version == DynamicsStyle::moreDynamic)
        filename = reference->second.masteredFilename;
    if (!filename || filename->empty()) return;

    MasteringOptions rendered = versionOptions;
    if (auto r = reference->second.lastRenderedVersionOptions.find(version);
        r != reference->second.lastRenderedVersionOptions.end())
        rendered = r->second;
    else if (auto o = found->masterVersionOptions.find(version); o != found->masterVersionOptions.end())
        rendered = o->second;

    reference->second.masteredFilename = *filename;
    reference->second.hasMasteredAudio = true;
    reference->second.options = versionOptions;
    reference->second.lastRenderedOptions = rendered;

    const std::string name = text_(displayKey(version));
    auto usable = [](const std::map<DynamicsStyle, WaveformOverview>& values, DynamicsStyle v) {
        auto it = values.find(v);
        return it != values.end() && isUsableWaveform(it->second) ? it->second : WaveformOverview();
    };
    const WaveformOverview peaks = usable(reference->second.masteredVersionWaveformValues, version);
    const WaveformOverview rms = usable(reference->second.masteredVersionRMSWaveformValues, version);
    library.update(id, [&](MasterTrack& t) {
        t.options = versionOptions;
        t.lastRenderedOptions = rendered;
        t.hasMasteredAudio = true;
        t.lastRenderNote =
            AppLocalization::substitute(text_("renderNote.masterVersionReady"), {{"version", name}});
        t.masteredWaveformValues = peaks;
        t.masteredRMSWaveformValues = rms;
    });

    // A seek whose window is still loading counts: the new version plays where the user asked.
    const auto [position, wasPlaying] = playbackFeed_->intendedPlayhead(id);
    // The window read ahead for this version lets the switch sound at once where the listener is.
    std::optional<HydratedPlaybackWindow> window =
        playbackFeed_->takePrefetchedSwitchPlaybackWindow(id, PreviewSource::mastered, version, position);

    bumpMasterVersionSelectionGeneration(id);
    playbackFeed_->cancelPlaybackPreparation(id);
    controls_->switchPreviewToMasteredForControlChange();

    loadedPreviewClipID.reset();
    masteredClips.erase(id);

    {
        auto quiet = suppressPreviewReloadForOptionsChange.raise();
        options = versionOptions;
        refreshMasterVersionButtonStates();
    }

    if (window && window->source == PreviewSource::mastered &&
        window->reference.options.dynamics == version) {
        playbackFeed_->storeHydratedPlaybackWindow(*window, id);
        // The whole master follows and takes the window's place where the playhead is by then.
        startPrioritizedMasterRestore(id, false);
        reloadPreview(true, wasPlaying ? std::optional<bool>(true) : std::nullopt, false, position);
        playbackFeed_->prefetchSwitchPlaybackWindows(position);
        scheduleWaveformApproximationPrewarm();
        persistLibrarySnapshot(false, false);
        return;
    }

    // No window: the 16 s window at the position comes first (the player keeps the previous version
    // sounding meanwhile), then the whole master.
    const double start = playbackFeed_->clampedPlaybackTime(position, libraryTrack(id));
    if (wasPlaying) {
        pendingPreviewPlayback = true;
        preparingPlaybackTrackID = id;
    }
    if (selectedTrackID.get() == id)
        playbackFeed_->startPlaybackWindowHydration(start, PreviewSource::mastered, true, wasPlaying, false);
    startPrioritizedMasterRestore(id, false);
    playbackFeed_->prefetchSwitchPlaybackWindows(position);
    scheduleWaveformApproximationPrewarm();
    persistLibrarySnapshot(false, false);
}

}  // namespace zantoro
