/*
 * Writes a rendered master into the audio folder and, only once that succeeded, records it in the
 * store's references, resident clips and library entry. The blocking call writes and records in
 * one go. The background call sends the write to the audio queue and posts the answer back to the
 * main executor, where the track, the error and the choice of current master are examined in turn.
 * Both paths end in the same recording step, so the store is changed on the main thread while the
 * queue works on copies alone.
 */
#include "studio/render/rendered_master_store.h"

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "studio/library/master_versions.h"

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
    // Reached only by a value outside the four cases, so a log line still gets a name.
    return "Balanced";
}

// The master's canonical WAV image written atomically into the audio folder. Safe on any thread (the clip
// guards its byte cache).
std::optional<std::string> writeCanonicalWav(const Float32AudioClip& clip, const LibraryFolders& folders,
                                             const std::string& filename) {
    // Whatever is thrown, including while the folder is looked up, becomes the returned text, so
    // no exception leaves a queued job; nullopt means the file was written.
    try {
        const std::filesystem::path destination = folders.audioDirectory() / filename;
        // Held in a local because the view passed to the write borrows these bytes.
        const WavImage bytes = clip.canonicalFloat32WavData();
        writeFileAtomically(destination,
                            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        return std::nullopt;
    } catch (...) {
        return describeError(std::current_exception());
    }
}

}  // namespace

RenderedMasterStore::RenderedMasterStore(Dependencies dependencies, Events events)
    : deps_(std::move(dependencies)), events_(std::move(events)) {
    if (!deps_.diagnostics) deps_.diagnostics = [](std::string_view) {};
    // Filled in before any store, since the background path copies this function into its job.
    if (!deps_.writeFile) deps_.writeFile = writeCanonicalWav;
}

RenderedMasterStore::~RenderedMasterStore() {
    // Posted answers carry a plain `this`; after this they return at their liveness check. A job
    // still queued can write its file, but nothing records it.
    lifetime_.invalidate();
}

bool RenderedMasterStore::persist(const Float32AudioClipPtr& clip, const Uuid& trackID,
                                  const MasteringOptions& options, std::optional<DynamicsStyle> version,
                                  bool makesCurrentMaster) {
    // An explicit version wins: neutral passed with options set to denser is stored as neutral,
    // and with no version it is stored as denser.
    const DynamicsStyle stored = version.value_or(options.dynamics);
    const std::string filename = masterAudioFilename(trackID, stored);
    // Failure returns before anything is recorded, so the references keep naming what they named
    // before.
    if (auto error = deps_.writeFile(*clip, deps_.folders, filename)) {
        deps_.diagnostics("Zantoro failed to persist " + versionLogName(stored) + " master: " + *error);
        return false;
    }
    record(clip, trackID, options, stored, filename, makesCurrentMaster);
    return true;
}

void RenderedMasterStore::persistInBackground(const Float32AudioClipPtr& clip, const Uuid& trackID,
                                              const MasteringOptions& options,
                                              std::optional<DynamicsStyle> version,
                                              std::function<bool()> becomesCurrent,
                                              std::function<void(MasterStoreOutcome)> done) {
    const DynamicsStyle stored = version.value_or(options.dynamics);
    const std::string filename = masterAudioFilename(trackID, stored);
    MainExecutor* executor = &deps_.runtime.executor;
    const Lifetime life = lifetime_.lifetime();
    // The job only passes `this` along and never reads through it on the queue's thread, which is
    // why the write function, folders and executor are captured separately.
    deps_.audioQueue.submit(
        [this, executor, life, clip, trackID, options, stored, filename, write = deps_.writeFile,
         folders = deps_.folders, becomesCurrent = std::move(becomesCurrent),
         done = std::move(done)]() mutable {
            auto error = write(*clip, folders, filename);
            executor->post([this, life, clip, trackID, options, stored, filename, error,
                            becomesCurrent = std::move(becomesCurrent), done = std::move(done)] {
                // Must come before any member is used; when the store is gone, neither
                // `becomesCurrent` nor `done` runs.
                if (!life.isAlive()) return;
                auto finish = [&](MasterStoreOutcome outcome) {
                    if (done) done(outcome);
                };
                // Tested before the write error, so a removed track ends as trackRemoved even when
                // its write failed, and that failure is not logged.
                if (!deps_.store.library.contains(trackID)) {
                    // Removed while its master was written: nothing of it stays in memory, and the file
                    // goes with the track's others, once a library without the track is on disk.
                    if (events_.writtenAfterRemoval) events_.writtenAfterRemoval(trackID);
                    return finish(MasterStoreOutcome::trackRemoved);
                }
                if (error) {
                    deps_.diagnostics("Zantoro failed to persist " + versionLogName(stored) +
                                      " master: " + *error);
                    return finish(MasterStoreOutcome::failed);
                }
                // Decided now, not when the render ended: the user may have switched versions meanwhile,
                // and the version shown must stay the one that plays and is saved.
                const bool current = becomesCurrent ? becomesCurrent() : false;
                record(clip, trackID, options, stored, filename, current);
                // Comes after the recording, so `done` sees the updated store.
                finish(current ? MasterStoreOutcome::storedAsCurrent : MasterStoreOutcome::stored);
            });
        },
        "master " + filename);
}

void RenderedMasterStore::record(const Float32AudioClipPtr& clip, const Uuid& trackID,
                                 const MasteringOptions& options, DynamicsStyle version,
                                 const std::string& filename, bool makesCurrentMaster) {
    if (events_.versionAudioChanged) events_.versionAudioChanged(trackID, version);
    StudioStore& store = deps_.store;
    // A track without a reference still gets its clip and library entry updated; only the
    // reference fields are skipped.
    auto reference = store.audioReferences.find(trackID);
    if (reference != store.audioReferences.end()) {
        reference->second.masteredVersionFilenames[version] = filename;
        reference->second.lastRenderedVersionOptions[version] = options;
        reference->second.masteredVersionWaveformValues[version] = clip->waveformValues();
        reference->second.masteredVersionRMSWaveformValues[version] = clip->rmsWaveformValues();
    }
    // Otherwise the resident clip and the reference's current filename and options stay with the
    // earlier master.
    if (makesCurrentMaster) {
        store.masteredClips[trackID] = clip;
        if (reference != store.audioReferences.end()) {
            reference->second.masteredFilename = filename;
            reference->second.hasMasteredAudio = true;
            reference->second.lastRenderedOptions = options;
        }
    }
    store.library.update(trackID, [&](MasterTrack& track) {
        // With a denser master that is not made current, a track set to neutral keeps its
        // waveforms, while one set to denser takes the new ones.
        const bool showsVersion = makesCurrentMaster || track.options.dynamics == version;
        // Only ever raised here, so storing a version out of view cannot clear it.
        track.hasMasteredAudio = track.hasMasteredAudio || showsVersion;
        if (showsVersion) {
            track.masteredWaveformValues = clip->waveformValues();
            track.masteredRMSWaveformValues = clip->rmsWaveformValues();
        }
    });
    // Sent last, so a handler reads the finished records.
    if (events_.masterRecorded) events_.masterRecorded(trackID, version, makesCurrentMaster);
}

}  // namespace zantoro
