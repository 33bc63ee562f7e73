#include "platform/atomic_file.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/playback/live_waveform_refresh.h"

namespace zantoro {

namespace {

std::string versionLogName(DynamicsStyle version) {
    switch (version) {
        case DynamicsStyle::moreDynamic:
            return "Balanced";
        case DynamicsStyle::neutral:
            return "Open";
        case DynamicsStyle::punchier:
            return "Punchy";
        case DynamicsStyle::denser:
            return "Dense";
    }
    return "Balanced";
}

// The master's canonical WAV image written atomically into the audio folder; the error's description
// when that failed. Safe on any thread (the clip guards its byte cache).
std::optional<std::string> writeMasterFile(const Float32AudioClip& clip, const LibraryFolders& folders,
                                           const std::string& filename) {
    try {
        const std::filesystem::path destination = folders.audioDirectory() / filename;
        const WavImage bytes = clip.canonicalFloat32WavData();
        writeFileAtomically(destination,
                            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return std::nullopt;
    } catch (...) {
        return describeError(std::current_exception());
    }
}

}  // namespace

bool MasteringStudioViewModel::persistRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& id,
                                                     const MasteringOptions& options,
                                                     std::optional<DynamicsStyle> version,
                                                     bool makesCurrentMaster) {
    const DynamicsStyle stored = version.value_or(options.dynamics);
    const std::string filename = masterAudioFilename(id, stored);
    if (auto error = writeMasterFile(*clip, folders_, filename)) {
        diagnostics_("Zantoro failed to persist " + versionLogName(stored) + " master: " + *error);
        return false;
    }
    recordRenderedMaster(clip, id, options, stored, filename, makesCurrentMaster);
    return true;
}

void MasteringStudioViewModel::persistRenderedMasterInBackground(
    const Float32AudioClipPtr& clip, const Uuid& id, const MasteringOptions& options,
    std::optional<DynamicsStyle> version, std::function<bool()> becomesCurrent,
    std::function<void(MasterStoreOutcome)> done) {
    const DynamicsStyle stored = version.value_or(options.dynamics);
    const std::string filename = masterAudioFilename(id, stored);
    MainExecutor* executor = &runtime_.executor;
    const Lifetime life = lifetime_.lifetime();
    submitLibraryAudioWork(
        [this, executor, life, clip, id, options, stored, filename, folders = folders_,
         becomesCurrent = std::move(becomesCurrent), done = std::move(done)]() mutable {
            auto error = writeMasterFile(*clip, folders, filename);
            executor->post([this, life, clip, id, options, stored, filename, error,
                            becomesCurrent = std::move(becomesCurrent), done = std::move(done)] {
                if (!life.isAlive()) return;
                auto finish = [&](MasterStoreOutcome outcome) {
                    if (done) done(outcome);
                };
                if (!libraryTrack(id)) {
                    // Removed while its master was written: nothing of it stays in memory, and the file
                    // goes with the track's others, once a library without the track is on disk.
                    deleteAudioWrittenAfterRemoval(id);
                    return finish(MasterStoreOutcome::trackRemoved);
                }
                if (error) {
                    diagnostics_("Zantoro failed to persist " + versionLogName(stored) +
                                 " master: " + *error);
                    return finish(MasterStoreOutcome::failed);
                }
                // Decided now, not when the render ended: the user may have switched versions meanwhile,
                // and the version shown must stay the one that plays and is saved.
                const bool current = becomesCurrent ? becomesCurrent() : false;
                recordRenderedMaster(clip, id, options, stored, filename, current);
                finish(current ? MasterStoreOutcome::storedAsCurrent : MasterStoreOutcome::stored);
            });
        },
        "master " + filename);
}

void MasteringStudioViewModel::recordRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& id,
                                                    const MasteringOptions& options, DynamicsStyle version,
                                                    const std::string& filename, bool makesCurrentMaster) {
    // A window read ahead of the version's earlier audio must not be switched to.
    masterVersionAudioChanged(id, version);
    auto reference = audioReferences.find(id);
    if (reference != audioReferences.end()) {
        reference->second.masteredVersionFilenames[version] = filename;
        reference->second.lastRenderedVersionOptions[version] = options;
        reference->second.masteredVersionWaveformValues[version] = clip->waveformValues();
        reference->second.masteredVersionRMSWaveformValues[version] = clip->rmsWaveformValues();
    }
    if (makesCurrentMaster) {
        masteredClips[id] = clip;
        if (reference != audioReferences.end()) {
            reference->second.masteredFilename = filename;
            reference->second.hasMasteredAudio = true;
            reference->second.lastRenderedOptions = options;
        }
    }
    library.update(id, [&](MasterTrack& track) {
        const bool showsVersion = makesCurrentMaster || track.options.dynamics == version;
        track.hasMasteredAudio = track.hasMasteredAudio || showsVersion;
        if (showsVersion) {
            track.masteredWaveformValues = clip->waveformValues();
            track.masteredRMSWaveformValues = clip->rmsWaveformValues();
        }
    });
    if (selectedTrackID.get() == id) scheduleWaveformApproximationPrewarm();
    masterVersionStateRevision = masterVersionStateRevision.get() + 1;
    refreshMasterVersionButtonStates();
}

void MasteringStudioViewModel::refreshPreviewAfterMastering(const Uuid& id) {
    controls_->liveWaveform().dropTrack(id);
    if (selectedTrackID.get() != id) return;
    if (previewSource.get() == PreviewSource::mastered)
        reloadPreview(true, std::nullopt, true, std::nullopt);
    else
        previewSource = PreviewSource::mastered;
}

}  // namespace zantoro
