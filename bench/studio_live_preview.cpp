// The live mastered preview while a control moves, on a 5-minute track: for one control change the time to
// the approximate waveform (on the main thread) and to the exact live waveform (delay, render on a worker,
// store), then a 2-second slider drag at 60 changes per second through the control-preview throttle, with
// the main thread's longest busy stretch and how many reloads and exact renders it took. Every main-thread
// action of the live preview is timed through a timing executor and scheduler.
// Usage: bench_studio_live_preview [seconds of audio, default 300]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "audio/audio_file_reader.h"
#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "preview/clip_playback_buffer.h"
#include "runtime/event_loop.h"
#include "studio/playback/live_waveform_refresh.h"
#include "studio/playback/mastering_control_preview.h"
#include "studio/store/studio_store.h"

using namespace zantoro;
using Steady = std::chrono::steady_clock;

namespace {

double millisecondsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Music from Debian's singularity-music, looped to the length asked for; noise and tones without it.
Float32AudioClipPtr track(double seconds) {
    // The rate of the returned clip, whatever the source. The length truncates to whole frames:
    // 300 s gives 13,230,000 per channel.
    constexpr double kRate = 44100;
    const auto frames = static_cast<size_t>(seconds * kRate);
    std::vector<std::vector<float>> channels(2);
    std::error_code error;
    // With the error code passed, a missing directory yields an empty range instead of an
    // exception, so the loop is skipped and the generated signal below takes over.
    for (const auto& entry :
         std::filesystem::directory_iterator("/usr/share/games/singularity/music", error)) {
        // A file that cannot be opened or decoded throws; the empty handler drops it and the loop
        // goes on to the next entry.
        try {
            auto reader = AudioFileReader::open(entry.path());
            auto buffer = readFrames(*reader, static_cast<uint32_t>(kRate * 240));
            // Pieces under 30 s (1,323,000 frames at 44.1 kHz) are passed over.
            if (!buffer || buffer->frameLength() < kRate * 30) continue;
            std::printf("audio: %s, looped to %.0f s\n", entry.path().filename().c_str(), seconds);
            for (size_t i = 0; i < frames; ++i) {
                // The index wraps at the end of the piece: with 2,646,000 frames, output frame
                // 2,646,000 is source frame 0 again.
                const auto f = static_cast<uint32_t>(i % buffer->frameLength());
                channels[0].push_back(buffer->sample(0, f));
                // A mono piece has channel 0 as its last, so min(1, 0) copies that channel to the
                // right side as well.
                channels[1].push_back(buffer->sample(std::min<uint32_t>(1, buffer->channelCount() - 1), f));
            }
            break;
        } catch (...) {
        }
    }
    if (channels[0].empty()) {
        std::printf("audio: generated tones and noise, %.0f s (singularity-music not found)\n", seconds);
        // The fixed seed repeats the same random sequence on each run, so runs of one build
        // measure the same signal.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        for (size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The slow sine moves the amplitude between 0.3 * 0.2 = 0.06 and 0.3 * 1.0 = 0.3; with
            // the noise added a sample stays within about 0.35, clear of full scale.
            const float tone =
                static_cast<float>(0.3 * std::sin(2 * M_PI * 110 * t) * (0.6 + 0.4 * std::sin(t)));
            // Each channel draws its own noise over the shared tone, so left and right differ.
            channels[0].push_back(tone + noise(rng));
            channels[1].push_back(tone + noise(rng));
        }
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(kRate, channels), "wav");
}

// Records how long every main-thread action took.
struct BusyStretches {
    std::vector<double> milliseconds;
    template <class F>
    void time(F&& action) {
        // Only the run of the action is measured, not its time in a queue. The entry is added
        // after the action returns, so one that throws leaves none.
        const auto start = Steady::now();
        action();
        milliseconds.push_back(millisecondsSince(start));
    }
    double longest() const {
        return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
    }
};

// Wraps each posted action so that it is timed when the inner executor runs it. The wrapper
// captures this, so the executor and the stretches it refers to must outlive whatever is still
// queued.
class TimingExecutor final : public MainExecutor {
public:
    TimingExecutor(MainExecutor& inner, BusyStretches& stretches) : inner_(inner), stretches_(stretches) {}
    void post(std::function<void()> action) override {
        inner_.post([this, action = std::move(action)] { stretches_.time(action); });
    }

private:
    MainExecutor& inner_;
    BusyStretches& stretches_;
};

// Does for delayed actions what the timing executor does for posted ones: the delay itself is not
// counted, only the action once it is due. The same lifetime rule holds for the captured this.
class TimingScheduler final : public Scheduler {
public:
    TimingScheduler(Scheduler& inner, BusyStretches& stretches) : inner_(inner), stretches_(stretches) {}
    TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) override {
        return inner_.after(delay, [this, action = std::move(action)] { stretches_.time(action); });
    }
    // Task IDs come unchanged from the inner scheduler, so they can be handed straight back to it.
    void cancel(TaskID task) noexcept override { inner_.cancel(task); }

private:
    Scheduler& inner_;
    BusyStretches& stretches_;
};

// The studio as the live preview sees it: the song selected, its master resident and in a player on the
// null device.
class Studio {
public:
    // Fills the store before anything observes it: one finished song, selected, with its master
    // resident and named as the loaded clip. Installing the clip comes last because it needs both
    // the player and master_.
    Studio(Float32AudioClipPtr master, Scheduler& scheduler, const Clock& clock)
        : settings_(settingsFile()),
          player([] { return std::make_unique<NullAudioOutputDevice>(); }, scheduler, clock, settings_,
                 [](std::string_view) {}),
          master_(std::move(master)) {
        MasterTrack song;
        song.id = Uuid::random();
        song.hasMasteredAudio = true;
        song.stage = RenderStage::ready;
        song.lastRenderedOptions = MasteringOptions::defaultOptions();
        // The controls start equal to the options of the last render, so the first setControls
        // call is what makes them differ from the master.
        song.options = *song.lastRenderedOptions;
        song.masteredWaveformValues = master_->waveformValues();
        song.masteredRMSWaveformValues = master_->rmsWaveformValues();
        store.options.setInitial(song.options);
        store.selectedTrackID.setInitial(song.id);
        store.masteredClips[song.id] = master_;
        store.loadedPreviewClipID = master_->id();
        store.library.setInitial({song});
        play(false);
    }

    void play(bool playing) {
        // Installs the same clip again at the player's current time, so going from paused to
        // playing keeps the position.
        player.installClip(playbackBuffer(master_), 0, master_->duration(), master_->availableDuration(),
                           PlaybackProcessingMode::bypass(), 1.0f, player.currentTime(), playing);
    }
    void setControls(double loudness, double air) {
        store.options.mutate([&](MasteringOptions& options) {
            options.loudness = loudness;
            options.air = air;
        });
    }
    const MasterTrack& track() const { return store.library.get().front(); }

    StudioStore store;
    LiveWaveformRefresh* refresh = nullptr;
    // Counted by the callback in main, which refreshes the waveform where a reload is asked for;
    // exactRequests counts those that also asked for the exact waveform.
    int reloads = 0;
    int exactRequests = 0;

private:
    static std::filesystem::path settingsFile() {
        return std::filesystem::temp_directory_path() / "zantoro-bench-live-preview-settings.json";
    }
    // Must stay declared above player: members are built in declaration order, and the player's
    // constructor receives these settings.
    SettingsStore settings_;

public:
    AudioPreviewEngine player;

private:
    Float32AudioClipPtr master_;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300;
    const Float32AudioClipPtr master = track(seconds);

    // Declared before all that refers to its loop and pool, so it is destroyed after them.
    ThreadedRuntime threaded(2, 1);
    BusyStretches stretches;
    TimingExecutor executor(threaded.loop(), stretches);
    TimingScheduler scheduler(threaded.loop(), stretches);
    // The pool goes in unwrapped, so work on its threads does not enter the main-thread stretches;
    // what comes back through the executor or scheduler does.
    Runtime runtime{executor, scheduler, threaded.pool(), SteadyClock::shared()};

    Studio studio(master, scheduler, SteadyClock::shared());
    const Published<RealtimeMasteredPreviews>& previews = studio.store.realtimeMasteredPreviews;
    int exactRenders = 0;
    LiveWaveformRefresh refresh({runtime,
                                 studio.store,
                                 studio.player,
                                 {},
                                 {},
                                 [&](const Float32AudioClip& clip, const MasteringOptions& options,
                                     const std::optional<MasteringOptions>& baseline,
                                     std::optional<double> loudness, const CancellationProbe& cancelled) {
                                     // Counted before rendering, so a render cancelled part way is
                                     // included.
                                     ++exactRenders;
                                     return renderPreviewDSPWaveform(clip, options, baseline, loudness,
                                                                     cancelled);
                                 },
                                 {}},
                                {});
    studio.refresh = &refresh;
    // The callback ignores its first flag; the second decides whether the refresh also asks for
    // the exact waveform.
    MasteringControlPreview preview({runtime, studio.store, studio.player},
                                    {[&](bool, bool refreshExactWaveform) {
                                        ++studio.reloads;
                                        if (refreshExactWaveform) ++studio.exactRequests;
                                        refresh.refresh(refreshExactWaveform);
                                    }});

    // One control change, paused.
    studio.setControls(-9, studio.store.options.get().air);
    auto start = Steady::now();
    refresh.refresh(true);
    // Covers just the synchronous part of refresh; the exact waveform needs the loop to run, which
    // happens next.
    const double approximate = millisecondsSince(start);
    const bool gotExact = threaded.loop().runUntil(
        [&] {
            // The lookup uses the current options. An approximate entry may already match them,
            // hence the isExact check.
            const auto* entry =
                cachedRealtimeMasteredPreview(previews.get(), studio.track().id, studio.store.options.get());
            return entry && entry->isExact;
        },
        std::chrono::seconds(30));
    // Measured from the same start, so it includes the approximation and the wait as well as the
    // render.
    const double exact = millisecondsSince(start);
    std::printf(
        "one control change (paused): approximate waveform %.2f ms (goal < 16), exact live waveform "
        "%.1f ms incl. the %lld ms wait (goal < 300)%s\n",
        approximate, exact, static_cast<long long>(LiveWaveformRefresh::kExactStartWhilePaused.count()),
        gotExact ? "" : " -- NOT REACHED");

    // The prewarm fills the cache as a selection does (up to 4 x 131 approximations); the drag then stores
    // into a full cache.
    start = Steady::now();
    refresh.prewarm(studio.track().id);
    std::printf("prewarm: %zu entries in the cache, %.2f ms on the main thread\n", previews.get().size(),
                millisecondsSince(start));

    // A 2-second drag at 60 changes per second while playing, first with the cache as it is, then with
    // every bucket of the track full (4 versions x 256 curves of 2048 points).
    studio.play(true);
    // Queues all the changes first, then runs the loop. The stretches are cleared for each drag,
    // while the counters keep running and are reported as differences from their values here.
    auto drag = [&](const char* label) {
        stretches.milliseconds.clear();
        const int reloadsBefore = studio.reloads;
        const int exactBefore = studio.exactRequests;
        const int rendersBefore = exactRenders;
        const int changes = 120;
        for (int i = 0; i < changes; ++i) {
            // Offsets are counted from the start, so a slow action does not shift later ones; the
            // last change is due at 119 * 16,667 us = 1.983 s. It goes to the bare loop, so
            // nothing is timed twice, and i is copied because the for loop ends before the action
            // runs.
            threaded.loop().after(std::chrono::microseconds(16667 * i), [&, i] {
                // Loudness climbs from -14 to -8.05 and air from 0.05 to 0.169, so each change in
                // a drag has options of its own.
                studio.setControls(-14 + 0.05 * i, 0.05 + 0.001 * i);
                stretches.time([&] { preview.scheduleUpdate(studio.player.isPlaying()); });
            });
        }
        // The 600 ms past the drag let delayed work start. The pool is then drained, and the loop
        // runs once more because results posted by the workers are handled only there; the counts
        // are read after that.
        threaded.loop().runFor(std::chrono::milliseconds(2000 + 600));
        threaded.pool().waitForIdle();
        threaded.loop().runFor(std::chrono::milliseconds(100));
        std::vector<double> sorted = stretches.milliseconds;
        std::sort(sorted.begin(), sorted.end());
        // With an even count this takes the upper of the two middle values: index 2 of 4.
        const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
        std::printf(
            "2 s drag at 60 changes/s (playing, %s): %d changes, %d preview reloads (%d with an exact "
            "request), %d exact renders, %zu main-thread actions, median %.2f ms, longest busy stretch "
            "%.2f ms (goal < 16), cache %zu entries\n",
            label, changes, studio.reloads - reloadsBefore, studio.exactRequests - exactBefore,
            exactRenders - rendersBefore, stretches.milliseconds.size(), median, stretches.longest(),
            previews.get().size());
    };
    drag("cache as filled so far");

    std::vector<RealtimeMasteredPreviewWrite> fill;
    for (DynamicsStyle version : allDynamicsStyles)
        for (int i = 0; i < 256; ++i) {
            MasteringOptions options = studio.store.options.get();
            options.dynamics = version;
            // A different warmth for each i gives 256 distinct option sets per version; otherwise
            // the writes would share the same options.
            options.warmth = 1 + i;
            fill.push_back({studio.track().id, options, master->waveformValues(), master->rmsWaveformValues(),
                            -12, false});
        }
    // Stored outside the timed actions, and the drag clears the stretches before it starts, so the
    // filling is not in its figures.
    refresh.store(fill);
    drag("every bucket full");
    return 0;
}
