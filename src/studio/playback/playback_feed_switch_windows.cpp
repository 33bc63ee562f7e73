// Switch windows: while a track plays, 6 s windows around the playhead of every audio the listener could
// switch to (the original under the master, the other ready versions) are read ahead at utility priority,
// so that a switch between original and master or between versions continues at once at the same place.
// The player asks on every display tick; a window is read again only once the playhead leaves it.

#include <algorithm>
#include <cmath>

#include "runtime/task.h"
#include "studio/library/master_versions.h"
#include "studio/playback/playback_feed.h"
#include "studio/playback/playback_tasks.h"

namespace zantoro {

namespace {

// The playhead may be this far outside a resident clip, a stored window or a recorded request and
// still count as covered (no new read).
constexpr double kSwitchCoverageTolerance = 0.2;
// A switch takes a stored window when the playhead is within this of its range.
constexpr double kSwitchTakeTolerance = 0.15;

using WindowOutcome = Outcome<HydratedPlaybackWindow>;
using SwitchWindowReader =
    std::function<HydratedPlaybackWindow(const PersistedAudioReference&, PreviewSource, double start)>;

bool matchesTarget(const HydratedPlaybackWindow& window, const PlaybackWindowTarget& target) {
    if (window.source != target.source) return false;
    if (target.source == PreviewSource::original) return true;
    return target.masterVersion && *target.masterVersion == window.reference.options.dynamics;
}

// The read runs to its end; a task cancelled meanwhile ends at the resume and stores nothing.
Task<void> prefetchSwitchWindowTask(PlaybackFeed* feed, Lifetime life, SwitchWindowReader reader,
                                    PersistedAudioReference reference, PlaybackWindowTarget target,
                                    double start, uint64_t generation) {
    auto reading = onPool(
        WorkPriority::utility,
        [reader = std::move(reader), reference = std::move(reference), source = target.source, start] {
            return captureOutcome([&] { return reader(reference, source, start); });
        },
        "switch window");
    WindowOutcome result = co_await reading;
    if (!life.isAlive()) co_return;
    feed->storeSwitchPlaybackWindow(std::move(result), target, generation, start);
}

}  // namespace

std::vector<PlaybackWindowTarget> PlaybackFeed::switchPlaybackWindowTargets(const Uuid& id) const {
    std::vector<PlaybackWindowTarget> targets;
    const bool onMaster = store_.previewSource.get() == PreviewSource::mastered;
    if (onMaster) targets.push_back(PlaybackWindowTarget{id, PreviewSource::original, std::nullopt});
    for (DynamicsStyle version : allDynamicsStyles) {
        if (!isVersionReady_(version)) continue;
        if (onMaster && version == store_.options.get().dynamics) continue;  // the one being heard
        targets.push_back(PlaybackWindowTarget{id, PreviewSource::mastered, version});
    }
    return targets;
}

void PlaybackFeed::prefetchSwitchPlaybackWindows(double time) {
    const MasterTrack* track = store_.selectedTrack();
    if (!track) return;
    const Uuid id = track->id;
    auto stored = store_.audioReferences.find(id);
    if (stored == store_.audioReferences.end()) return;
    if (playbackWindowHydrationTask.isValid()) return;  // a main window is loading; nothing competes with it
    const double longest = std::max(player_.duration(), track->duration);
    if (!(longest > 0)) return;
    const double t = std::clamp(std::isfinite(time) ? time : 0.0, 0.0, longest);
    const uint64_t generation = masterVersionSelectionGeneration(id);
    const PersistedAudioReference& reference = stored->second;
    const std::optional<DynamicsStyle> current = store_.currentMasterVersion(id);
    // Inside a loop (up to a main window long) the window read holds the whole loop: a switch anywhere in
    // it plays on round the wrap, and nothing is read again while the loop plays.
    const PlaybackAhead ahead = playbackAhead();
    const TimelineStretch read = ahead.window(t, kSwitchWindowSeconds, kPlaybackWindowSeconds);

    for (const PlaybackWindowTarget& target : switchPlaybackWindowTargets(id)) {
        const bool master = target.source == PreviewSource::mastered;
        // The resident clip that would serve the switch (master versions other than the current one
        // have none).
        Float32AudioClipPtr resident;
        if (!master)
            resident = residentClip(id, PreviewSource::original);
        else if (target.masterVersion == current)
            resident = residentClip(id, PreviewSource::mastered);
        // Looping, a resident window serves only with the loop's start as well, when the switch is near
        // the loop's end.
        if (resident && (resident->isComplete() ||
                         (clipCovers(*resident, t, kSwitchCoverageTolerance) &&
                          (!ahead.loop() || holdsEnoughAheadForSwitch(*resident, t, ahead)))))
            continue;
        if (auto window = prefetchedSwitchPlaybackWindows.find(target);
            window != prefetchedSwitchPlaybackWindows.end() && window->second.hydrated.clip &&
            clipCovers(*window->second.hydrated.clip, t, kSwitchCoverageTolerance) &&
            holdsEnoughAheadForSwitch(*window->second.hydrated.clip, t, ahead))
            continue;
        if (auto request = switchPlaybackWindowPrefetchRequests.find(target);
            request != switchPlaybackWindowPrefetchRequests.end() &&
            (std::abs(request->second.targetTime - read.start) <= kSwitchCoverageTolerance / 2 ||
             (request->second.targetTime - kSwitchCoverageTolerance <= t &&
              t <= std::max(request->second.targetTime,
                            request->second.targetTime + kSwitchWindowSeconds - kSwitchWindowMinimumAhead))))
            continue;

        PersistedAudioReference copy = reference;
        if (master) {
            const DynamicsStyle version = *target.masterVersion;
            std::optional<std::string> filename;
            if (auto named = reference.masteredVersionFilenames.find(version);
                named != reference.masteredVersionFilenames.end())
                filename = named->second;
            else if (version == DynamicsStyle::moreDynamic)
                filename = reference.masteredFilename;
            if (!filename || filename->empty()) continue;
            MasteringOptions versionOptions = masterVersionDefaults(version);
            if (auto own = track->masterVersionOptions.find(version);
                own != track->masterVersionOptions.end())
                versionOptions = own->second;
            else if (auto rendered = reference.lastRenderedVersionOptions.find(version);
                     rendered != reference.lastRenderedVersionOptions.end())
                versionOptions = rendered->second;
            // The reader picks the file by the store_.options' version.
            versionOptions.dynamics = version;
            copy.options = versionOptions;
            copy.masteredFilename = *filename;
            copy.hasMasteredAudio = true;
            auto rendered = reference.lastRenderedVersionOptions.find(version);
            copy.lastRenderedOptions =
                rendered != reference.lastRenderedVersionOptions.end() ? rendered->second : versionOptions;
        }

        switchPlaybackWindowPrefetchRequests[target] =
            PlaybackWindowPrefetchRequest{id, target.source, read.start, generation};
        if (auto running = switchPlaybackWindowPrefetchTasks.find(target);
            running != switchPlaybackWindowPrefetchTasks.end())
            running->second.cancel();
        const double seconds = std::max(kSwitchWindowSeconds, read.end - read.start);
        SwitchWindowReader reader = [folders = folders_, missing = text_("error.cachedMasteredAudioMissing"),
                                     seconds](const PersistedAudioReference& from, PreviewSource source,
                                              double start) {
            return hydratePlaybackWindow(from, source, start, seconds, folders, missing);
        };
        switchPlaybackWindowPrefetchTasks[target] =
            spawn(runtime_, prefetchSwitchWindowTask(this, lifetime_.lifetime(), std::move(reader),
                                                     std::move(copy), target, read.start, generation));
    }
}

void PlaybackFeed::storeSwitchPlaybackWindow(Outcome<HydratedPlaybackWindow> result,
                                             const PlaybackWindowTarget& target, uint64_t generation,
                                             double targetTime) {
    switchPlaybackWindowPrefetchTasks.erase(target);
    switchPlaybackWindowPrefetchRequests.erase(target);
    const bool inLibrary = store_.library.contains(target.trackID);
    // A read that failed is simply not there: the switch then loads its window as it would without. A
    // version whose file has gone is no longer offered.
    if (!result.hasValue() && target.source == PreviewSource::mastered &&
        isMissingStoredMasterError(result.error()))
        masterVersionAudioFoundMissing(target.trackID);
    if (store_.selectedTrackID.get() != target.trackID || !inLibrary || !result.hasValue()) return;
    HydratedPlaybackWindow window = std::move(result).get();
    if (!window.clip || !matchesTarget(window, target)) return;
    prefetchedSwitchPlaybackWindows[target] =
        PrefetchedPlaybackWindow{target.trackID, target.source, targetTime, generation, std::move(window)};
}

std::optional<HydratedPlaybackWindow> PlaybackFeed::takePrefetchedSwitchPlaybackWindow(
    const Uuid& id, PreviewSource source, std::optional<DynamicsStyle> version, double time) {
    const PlaybackWindowTarget target{
        id, source, source == PreviewSource::mastered ? version : std::optional<DynamicsStyle>()};
    auto entry = prefetchedSwitchPlaybackWindows.find(target);
    if (entry == prefetchedSwitchPlaybackWindows.end()) return std::nullopt;
    const PrefetchedPlaybackWindow& stored = entry->second;
    const HydratedPlaybackWindow& window = stored.hydrated;
    // A window read before the track's version switch, for a track no longer on screen, or whose audio
    // cannot play beside the resident source is of no use: it goes, and the switch loads its own.
    bool current = stored.generation == masterVersionSelectionGeneration(id) &&
                   store_.selectedTrackID.get() == id && window.clip && matchesTarget(window, target);
    if (current && source == PreviewSource::mastered) {
        if (const Float32AudioClipPtr original = residentClip(id, PreviewSource::original))
            current = formatsMatch(PCMFormatSignature::of(window.clip->pcmBuffer()),
                                   PCMFormatSignature::of(original->pcmBuffer()));
    }
    if (!current) {
        dropSwitchPlaybackWindow(target);
        return std::nullopt;
    }
    if (!std::isfinite(time) || !clipCovers(*window.clip, time, kSwitchTakeTolerance) ||
        !holdsEnoughAheadForSwitch(*window.clip, time, playbackAhead()))
        return std::nullopt;
    HydratedPlaybackWindow taken = std::move(entry->second.hydrated);
    dropSwitchPlaybackWindow(target);
    return taken;
}

void PlaybackFeed::dropSwitchPlaybackWindow(const PlaybackWindowTarget& target) {
    prefetchedSwitchPlaybackWindows.erase(target);
    if (auto task = switchPlaybackWindowPrefetchTasks.find(target);
        task != switchPlaybackWindowPrefetchTasks.end()) {
        task->second.cancel();
        switchPlaybackWindowPrefetchTasks.erase(task);
    }
    switchPlaybackWindowPrefetchRequests.erase(target);
}

void PlaybackFeed::cancelSwitchPlaybackWindowPrefetches(std::optional<Uuid> id) {
    auto ofTrack = [&](const PlaybackWindowTarget& target) { return !id || target.trackID == *id; };
    for (auto task = switchPlaybackWindowPrefetchTasks.begin();
         task != switchPlaybackWindowPrefetchTasks.end();) {
        if (!ofTrack(task->first)) {
            ++task;
            continue;
        }
        task->second.cancel();
        task = switchPlaybackWindowPrefetchTasks.erase(task);
    }
    std::erase_if(switchPlaybackWindowPrefetchRequests,
                  [&](const auto& entry) { return ofTrack(entry.first); });
    std::erase_if(prefetchedSwitchPlaybackWindows, [&](const auto& entry) { return ofTrack(entry.first); });
}

}  // namespace zantoro
