// A mastering control moving over a 5-minute master, through the whole view model on real threads: the
// library holds a generated song and its master, the studio starts, selects it and loads the master into
// the player (null device, rendering at the sample rate), and the benchmark moves the loudness control as
// the inspector does. Every main-thread action (the view model's, the player's and the control changes
// themselves) is timed.
//
// Prints, for one control change, paused and playing: the time until the approximate mastered waveform is
// what the deck shows, and until the exact live waveform (delayed, rendered on the pool, stored) is; then,
// for a 2-second drag at 60 changes per second while playing, the longest busy stretch of the main thread
// during the drag and its release (goals: approximate under 16 ms, exact under 300 ms, never busy over
// 16 ms), and what the release brought after (the settled reload, the exact render and the prewarm).
// Usage: bench_studio_live_controls [seconds of audio, default 300] [drags, default 3]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "preview/preview_dsp_waveform.h"
#include "studio/playback/live_waveform_refresh.h"
#include "studio/playback/mastering_control_preview.h"
#include "support/studio_bench.h"

using namespace zantoro;
using namespace zantoro::bench;

namespace {

constexpr double kRate = 44100;

// Something like a mix: a decaying bass note every half second, two chord tones, noise, a slow swell.
float songSample(uint64_t frame, int channel, double gain) {
    const double t = static_cast<double>(frame) / kRate;
    const double beat = std::fmod(t, 0.5);
    const double bass = 0.3 * std::sin(2 * M_PI * 55 * t) * std::exp(-4 * beat);
    const double chord =
        0.08 * std::sin(2 * M_PI * (channel ? 329.6 : 220) * t) + 0.08 * std::sin(2 * M_PI * 277.2 * t);
    const uint64_t hash = (frame * 2654435761u + static_cast<uint64_t>(channel) * 40503u) % 65536u;
    const double noise = 0.03 * (static_cast<double>(hash) / 65536.0 - 0.5);
    const double swell = 0.7 + 0.3 * std::sin(2 * M_PI * t / 40);
    return static_cast<float>(std::tanh(gain * swell * (bass + chord + noise)));
}

struct Summary {
    double longest = 0;
    double median = 0;
    size_t actions = 0;
    std::vector<TimedLoop::Stretch> top;
};

Summary summarize(const std::vector<TimedLoop::Stretch>& stretches, double from, double to) {
    std::vector<TimedLoop::Stretch> in;
    for (const auto& s : stretches)
        if (s.at >= from && s.at < to) in.push_back(s);
    Summary summary;
    summary.actions = in.size();
    if (in.empty()) return summary;
    std::sort(in.begin(), in.end(),
              [](const auto& a, const auto& b) { return a.milliseconds > b.milliseconds; });
    summary.longest = in.front().milliseconds;
    summary.median = in[in.size() / 2].milliseconds;
    in.resize(std::min<size_t>(3, in.size()));
    summary.top = in;
    return summary;
}

// Masters by reading a master rendered beforehand: the benchmark measures the studio, not the engine.
class PrerenderedMasteringService final : public MasteringService {
public:
    explicit PrerenderedMasteringService(std::filesystem::path file) : file_(std::move(file)) {}
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions options,
                                           PremiumFinishingPack, MasteringProgressCallback) override {
        return std::async(std::launch::async, [file = file_, options] {
            MasterRenderResult result;
            result.masteredClip = Float32AudioClip::loadFloat32Wav(file, "wav", false);
            result.metrics.masteredLufs = options.loudness;
            result.masteredFileSize = "106 MB";
            result.engineLabel = std::string(kLocalMasteringEngineLabel);
            result.achievedLufs = options.loudness;
            result.achievedTruePeakDbtp = -1;
            return result;
        });
    }

private:
    std::filesystem::path file_;
};

void printTop(const Summary& summary) {
    for (const auto& s : summary.top)
        std::printf("      %6.2f ms (%.2f ms CPU)  %-8s at %6.0f ms\n", s.milliseconds, s.cpuMilliseconds,
                    s.kind.c_str(), s.at);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300;
    const int drags = argc > 2 ? std::atoi(argv[2]) : 3;

    BenchFolder folder("live-controls");
    const Uuid id = Uuid::random();
    const auto masterFile = folder.root() / "rendered-master.float32.wav";
    auto generateStart = WallClock::now();
    writeFloat32Wav(folder.audioFile(id.text() + "-source.float32.wav"), kRate, seconds,
                    [](uint64_t frame, int channel) { return songSample(frame, channel, 1.0); });
    writeFloat32Wav(masterFile, kRate, seconds,
                    [](uint64_t frame, int channel) { return songSample(frame, channel, 2.2); });
    folder.writeManifest(storedManifest(storedTrackRecord(id, "Night Drive", seconds), id));
    std::printf("stored %.0f s of 44.1 kHz stereo source in %.1f s\n", seconds,
                millisecondsSince(generateStart) / 1000);
    std::printf(
        "while playing, the exact render may start only %lld ms after a change (the settled reload after "
        "%lld ms restarts the %lld ms wait)\n",
        static_cast<long long>(
            (MasteringControlPreview::kSettledDelay + LiveWaveformRefresh::kExactStartWhilePlaying).count()),
        static_cast<long long>(MasteringControlPreview::kSettledDelay.count()),
        static_cast<long long>(LiveWaveformRefresh::kExactStartWhilePlaying.count()));

    PrerenderedMasteringService service(masterFile);
    int status = 0;
    {
        StudioBench studio(folder, service);
        MasteringStudioViewModel& vm = studio.start();

        // The studio comes up with the song selected and masters it; the master goes into the player.
        const auto loadStart = WallClock::now();
        studio.loop.runFor(std::chrono::milliseconds(300));
        vm.masterSelectedTrack();
        auto masterInPlayer = [&] {
            auto it = vm.store().masteredClips.find(id);
            return it != vm.store().masteredClips.end() && it->second && it->second->isComplete() &&
                   vm.store().loadedPreviewClipID == it->second->id() && vm.player().playbackState().hasBuffer() &&
                   vm.store().previewSource.get() == PreviewSource::mastered;
        };
        const bool loaded = studio.loop.runUntil(
            [&] {
                return masterInPlayer() && vm.store().foregroundMasterVersionRequests.get().empty() &&
                       std::all_of(vm.store().backgroundMasterVersionProgress.get().begin(),
                                   vm.store().backgroundMasterVersionProgress.get().end(),
                                   [](const auto& entry) { return entry.second >= 1; }) &&
                       !vm.saves().isSavePending();
            },
            std::chrono::seconds(120));
        if (!loaded || !vm.controls().canEditMasteringSettings()) {
            const MasterTrack* track = vm.store().selectedTrack();
            std::printf("the master never reached the player; nothing measured (%s%s)\n",
                        track ? track->lastRenderNote.c_str() : "no track selected",
                        vm.store().presentedError.get() ? (", " + vm.store().presentedError.get()->message).c_str() : "");
            return 1;
        }
        std::printf("mastered, master resident and in the player after %.0f ms\n",
                    millisecondsSince(loadStart));
        studio.loop.runFor(std::chrono::milliseconds(1500));  // selection work and the first prewarm settle

        auto options = [&] { return vm.store().options.get(); };
        auto entry = [&] { return vm.controls().cachedRealtimeMasteredPreview(id, options()); };

        // One control change from rest: the approximation is what the deck shows once the change returns
        // (the deck reads waveformDisplayValues() when it repaints); the exact one after the delay and
        // render.
        double loudness = -12.0;
        auto oneChange = [&](const char* label) {
            loudness -= 0.3;  // a value never seen, so nothing of it is cached
            studio.loop.runFor(std::chrono::milliseconds(400));  // the controls rest
            const auto start = WallClock::now();
            std::vector<double> shown;
            studio.timed.measure(
                [&] {
                    vm.controls().setMasteringOption(&MasteringOptions::loudness, loudness);
                    shown = vm.controls().waveformDisplayValues();
                },
                "change");
            double approximate = -1;
            if (entry() && shown == entry()->values.get()) approximate = millisecondsSince(start);
            if (approximate < 0 &&
                studio.loop.runUntil(
                    [&] { return entry() && vm.controls().waveformDisplayValues() == entry()->values.get(); },
                    std::chrono::seconds(5)))
                approximate = millisecondsSince(start);
            const bool exact =
                studio.loop.runUntil([&] { return entry() && entry()->isExact; }, std::chrono::seconds(30));
            const double toExact = millisecondsSince(start);
            std::printf(
                "one control change (%s): approximate waveform shown after %.2f ms (goal < 16), exact live "
                "waveform after %.1f ms (goal < 300)%s\n",
                label, approximate, toExact, exact ? "" : " -- NEVER");
            if (!exact || approximate < 0) status = 1;
            vm.controls().commitMasteringControlChange();
            studio.loop.runFor(std::chrono::milliseconds(300));
        };
        auto play = [&] {
            studio.player.playbackState().setTransientMute(false);
            studio.player.play();
            studio.loop.runFor(std::chrono::milliseconds(500));
            if (!studio.player.isPlaying()) std::printf("the player did not start\n");
        };
        // The first change of a master also makes the exact render's display copy of it.
        play();
        oneChange("playing, the master's first change");
        studio.player.pause(false);
        for (int i = 0; i < 3; ++i) oneChange("paused");
        play();
        for (int i = 0; i < 3; ++i) oneChange("playing");

        // Drags while playing: 120 changes 1/60 s apart, then the release. The last one starts with every
        // bucket of the track's cache full (4 versions x 256 curves), as after a long session.
        for (int drag = 0; drag < drags; ++drag) {
            studio.loop.runFor(std::chrono::milliseconds(1000));
            const bool full = drag == drags - 1 && drags > 1;
            if (full) {
                std::vector<RealtimeMasteredPreviewWrite> fill;
                const Float32AudioClipPtr master = vm.store().masteredClips.at(id);
                for (DynamicsStyle version : allDynamicsStyles)
                    for (int i = 0; i < 256; ++i) {
                        MasteringOptions filler = vm.store().options.get();
                        filler.dynamics = version;
                        filler.warmth = 1 + i;
                        fill.push_back(
                            {id, filler, master->waveformValues(), master->rmsWaveformValues(), -12, false});
                    }
                vm.controls().liveWaveform().store(fill);
            }
            const double from = -16.0 + drag * 0.37;
            int liveChanges = 0;
            const uint64_t observer = vm.observeChanges(
                [&](StudioChange change) { liveChanges += change == StudioChange::livePreview; });
            studio.timed.restart();
            const int changes = 120;
            for (int i = 0; i < changes; ++i)
                studio.timed.after(std::chrono::microseconds(16667 * i), [&vm, from, i] {
                    vm.controls().setMasteringOption(&MasteringOptions::loudness, from + 0.05 * i);
                });
            studio.timed.after(std::chrono::microseconds(16667 * changes),
                               [&vm] { vm.controls().commitMasteringControlChange(); });
            const double release = 16667.0 * changes / 1000;
            const bool settled = studio.loop.runUntil(
                [&] {
                    return millisecondsSince(studio.timed.origin()) > release && entry() && entry()->isExact;
                },
                std::chrono::seconds(30));
            const double exactAfterRelease = millisecondsSince(studio.timed.origin()) - release;
            studio.loop.runFor(std::chrono::milliseconds(1200));  // the prewarm, 700 ms after the last change
            vm.removeChangeObserver(observer);

            const auto stretches = studio.timed.stretches();
            const Summary during = summarize(stretches, 0, release + 1);
            const Summary after = summarize(stretches, release + 1, 1e12);
            std::printf(
                "drag %d%s: 2 s at 60 changes/s (playing): %zu main-thread actions, median %.2f ms, longest "
                "busy stretch %.2f ms (goal < 16); %d live-cache changes; exact waveform %.0f ms after "
                "the release%s\n",
                drag + 1, full ? " (cache full)" : "", during.actions, during.median, during.longest,
                liveChanges, exactAfterRelease, settled ? "" : " -- NEVER");
            printTop(during);
            std::printf(
                "    after the release (settled reload, exact render, library save, prewarm): %zu actions, "
                "longest %.2f ms\n",
                after.actions, after.longest);
            printTop(after);
            std::printf("    cache: %zu entries\n", vm.store().realtimeMasteredPreviews.get().size());
            if (!settled) status = 1;
        }
        studio.player.stop();
        {
            const Float32AudioClipPtr master = vm.store().masteredClips.at(id);
            MasteringOptions target = vm.store().options.get();
            for (int i = 0; i < 3; ++i) {
                target.loudness -= 0.1;
                const auto renderStart = WallClock::now();
                renderPreviewDSPWaveform(*master, target, vm.store().library.get()[0].lastRenderedOptions,
                                         target.loudness);
                std::printf("the exact render alone (the DSP over the display copy, measured): %.1f ms\n",
                            millisecondsSince(renderStart));
            }
        }
        for (int i = 0; i < 3; ++i) {
            const auto saveStart = WallClock::now();
            vm.saves().save(false, false);
            std::printf("a library save (the main thread's, 650 ms after the write-back): %.2f ms\n",
                        millisecondsSince(saveStart));
        }
    }
    return status;
}
