// Loading the whole file of a track's current master version with priority (after a version switch, or
// when the hydration entry point finds the master only partly resident): installed only while nothing
// changed meanwhile (the switch generation, the selection, the version), then the whole source follows.

#include "localization/app_localization.h"
#include "studio/playback/playback_feed.h"

namespace zantoro {

namespace {

// Off the main thread, on its own copy of the reference.
HydratedPersistedMasterAudio loadCachedMasterVersion(PersistedAudioReference reference,
                                                     const LibraryFolders& folders,
                                                     const std::string& missingText) {
    const std::filesystem::path folder = folders.audioDirectory();
    const DynamicsStyle version = reference.options.dynamics;
    if (const std::optional<std::string> found = findStoredMasterFile(reference, folder)) {
        const std::string& name = *found;
        Float32AudioClipPtr clip = Float32AudioClip::loadFloat32Wav(folder / name, "wav", true);
        reference.masteredFilename = name;
        reference.masteredVersionFilenames[version] = name;
        reference.hasMasteredAudio = true;
        reference.masteredVersionWaveformValues[version] = clip->waveformValues();
        reference.masteredVersionRMSWaveformValues[version] = clip->rmsWaveformValues();
        const MasteringOptions rendered = renderedOptionsOfVersion(reference, version);
        reference.lastRenderedOptions = rendered;
        reference.lastRenderedVersionOptions[version] = rendered;
        return HydratedPersistedMasterAudio{std::move(reference), std::move(clip), rendered};
    }
    throw Error("Zantoro.LibraryAudio", 7, missingText);
}

}  // namespace

bool PlaybackFeed::startPrioritizedMasterRestore(const Uuid& id, bool playWhenReady) {
    if (auto clip = store_.masteredClips.find(id);
        clip != store_.masteredClips.end() && clip->second && clip->second->isComplete())
        return false;
    if (suppressedPrioritizedMasterHydrationFailures.count(id)) return false;
    auto reference = store_.audioReferences.find(id);
    if (reference == store_.audioReferences.end() || !reference->second.hasMasteredAudio) return false;
    if (playWhenReady) {
        store_.pendingPreviewPlayback = true;
        store_.preparingPlaybackTrackID = id;
    }
    if (masteredHydrationTasks.count(id)) return true;
    const uint64_t generation = masterVersionSelectionGeneration(id);
    const LibraryFolders folders = folders_;
    const std::string missing = text_("error.cachedMasteredAudioMissing");
    auto load = [copy = reference->second, folders, missing]() {
        return loadCachedMasterVersion(copy, folders, missing);
    };
    auto task = spawn(
        runtime_, restoreCachedMaster(id, generation, playWhenReady, std::move(load), lifetime_.lifetime()));
    masteredHydrationTasks[id] = task;
    return true;
}

Task<void> PlaybackFeed::restoreCachedMaster(Uuid id, uint64_t generation, bool playWhenReady,
                                             std::function<HydratedPersistedMasterAudio()> load,
                                             Lifetime life) {
    auto reading = onPool(
        WorkPriority::userInitiated,
        [load = std::move(load)]() { return captureOutcome([&] { return load(); }); }, "master restore");
    Outcome<HydratedPersistedMasterAudio> outcome = co_await reading;
    if (!life.isAlive()) co_return;
    applyPrioritizedMasterRestore(std::move(outcome), id, generation, playWhenReady);
}

void PlaybackFeed::applyPrioritizedMasterRestore(Outcome<HydratedPersistedMasterAudio> outcome,
                                                 const Uuid& id, uint64_t generation, bool playWhenReady) {
    if (masterVersionSelectionGeneration(id) != generation) return;
    if (!store_.library.contains(id)) return;
    masteredHydrationTasks.erase(id);
    // The master on disk cannot be played: a waiting play request hands the track to mastering again;
    // otherwise its stored audio is read as a whole (the source at least), so the user is never left
    // without audio.
    auto fallBack = [&] {
        if (handleMissingCachedMaster(id, playWhenReady)) return;
        const Float32AudioClipPtr original = residentClip(id, PreviewSource::original);
        if (!original || !original->isComplete()) requestAudioHydration(id, playWhenReady);
    };
    auto giveUp = [&](const std::string& line) {
        diagnostics_(line);
        suppressedPrioritizedMasterHydrationFailures.insert(id);
        fallBack();
    };
    if (!outcome.hasValue()) {
        if (isMissingStoredMasterError(outcome.error())) masterVersionAudioFoundMissing(id);
        // A version switch that waited for this master is not going to be heard: it is undone, and the
        // version heard is read again.
        if (undoFailedSwitch(id, PreviewSource::mastered, outcome.error())) {
            diagnostics_("Zantoro version switch failed: " + describeError(outcome.error()));
            return;
        }
        giveUp("Zantoro prioritized master restore failed: " + describeError(outcome.error()));
        return;
    }
    HydratedPersistedMasterAudio restored = std::move(outcome.get());
    const DynamicsStyle version = restored.reference.options.dynamics;
    if (store_.currentMasterVersion(id) != version) {
        handleMissingCachedMaster(id, playWhenReady);
        return;
    }
    suppressedPrioritizedMasterHydrationFailures.erase(id);
    if (auto original = store_.originalClips.find(id);
        original != store_.originalClips.end() && original->second &&
        !formatsMatch(PCMFormatSignature::of(restored.masteredClip->pcmBuffer()),
                      PCMFormatSignature::of(original->second->pcmBuffer()))) {
        giveUp("Zantoro skipped prioritized master restore for " + restored.reference.name +
               ": playback format does not match source.");
        return;
    }
    const PersistedAudioReference merged = store_.mergeRestoredAudioReference(restored.reference, id);
    store_.masteredClips[id] = restored.masteredClip;
    pendingSwitches.versionInMemory(id, version);
    const Float32AudioClip& clip = *restored.masteredClip;
    // The version's overview is shared with the reference.
    auto pick = [](const std::map<DynamicsStyle, WaveformOverview>& values, DynamicsStyle v,
                   const std::vector<double>& fallback) {
        auto it = values.find(v);
        return it != values.end() ? it->second : WaveformOverview(fallback);
    };
    store_.library.update(id, [&](MasterTrack& t) {
        t.duration = std::max(t.duration, clip.duration());
        t.hasMasteredAudio = true;
        t.lastRenderedOptions = restored.restoredRenderedOptions;
        t.masteredWaveformValues = pick(merged.masteredVersionWaveformValues, version, clip.waveformValues());
        t.masteredRMSWaveformValues =
            pick(merged.masteredVersionRMSWaveformValues, version, clip.rmsWaveformValues());
        if (t.stage == RenderStage::idle) {
            t.stage = RenderStage::ready;
            t.progress = 1.0;
        }
    });
    if (store_.selectedTrackID.get() == id) {
        if (playWhenReady || store_.pendingPreviewPlayback) {
            landResidentAudio(true);
            events_.previewAudioArrived();
            if (store_.selectedPreviewClip() && player_.playbackState().hasBuffer())
                store_.clearPreparingPlayback(id);
            else {
                store_.pendingPreviewPlayback = true;
                store_.preparingPlaybackTrackID = id;
            }
        } else {
            landResidentAudio(true);
            events_.previewAudioArrived();
        }
    }
    // The live chain measures the whole source: a window of it is not enough once the whole master is in.
    if (const Float32AudioClipPtr original = residentClip(id, PreviewSource::original);
        !original || !original->isComplete())
        requestAudioHydration(id, false);
    events_.masterRestored(id);
}

}  // namespace zantoro
