// Switching master versions while a long library track plays, through the view model on real threads:
// a 48 kHz stereo source and its four versions (each a tone at its own level) are stored in the library,
// the master plays, and the listener switches versions. Prints, for a switch with the 6 s window read
// ahead on the player's ticks and for one without it, how long the switch holds the main thread, the
// time until the new version sounds, and the time until its whole master is in memory (goal: the new
// version within 50 ms with a window; the main thread never held for more than 20 ms).
//
// Then the silences at switches: a run of version and source switches during playback, half of them made
// near the end of the loaded window (the player's read-ahead held back until less than 0.1 s of loaded
// audio is left, as when the machine is too busy to read ahead in time), each to audio that is not in the
// page cache (a version or source not heard for a while). Every frame the output rendered is scanned:
// per switch, the longest run of silent frames, the silent time in all and the time from the switch to the
// new audio at the playhead (goal: no silent frame at any switch).
// Usage: bench_studio_version_switch [minutes of audio, default 4] [busy processes, default 0]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/studio_bench.h"

using namespace zantoro;
using namespace zantoro::bench;

namespace {

constexpr double kRate = 48000;

double levelOf(DynamicsStyle version) {
    switch (version) {
        case DynamicsStyle::moreDynamic:
            return 0.1;
        case DynamicsStyle::neutral:
            return 0.2;
        case DynamicsStyle::punchier:
            return 0.3;
        case DynamicsStyle::denser:
            return 0.4;
    }
    return 0;
}

// The loudest sample the device rendered since the last call.
double renderedPeak(StudioBench& studio) {
    const auto captured = studio.device->captured();
    studio.device->clearCaptured();
    double peak = 0;
    for (const auto& channel : captured)
        for (float sample : channel) peak = std::max(peak, static_cast<double>(std::abs(sample)));
    return peak;
}

// The file's pages leave the page cache: the next read of it goes to the disk.
void dropFromPageCache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Busy processes at normal priority on the benchmark's own cores (they inherit its affinity).
std::vector<pid_t> startBusyProcesses(int count) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            volatile uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
        if (child > 0) children.push_back(child);
    }
    return children;
}

void stopBusyProcesses(const std::vector<pid_t>& children) {
    for (pid_t child : children) kill(child, SIGKILL);
    for (pid_t child : children) waitpid(child, nullptr, 0);
}

// Every frame the device rendered, scanned as it arrives: runs of silent frames (both channels below
// -120 dBFS) and the peak of each 512-frame block.
class OutputScan {
public:
    explicit OutputScan(StudioBench& studio) : studio_(studio) {}

    // Takes what was rendered since the last call; true when its last block is at `level`.
    bool take(std::optional<double> level = std::nullopt) {
        const auto captured = studio_.device->captured();
        studio_.device->clearCaptured();
        if (captured.size() < 2) return false;
        const size_t frames = std::min(captured[0].size(), captured[1].size());
        double blockPeak = 0;
        double lastBlockPeak = -1;
        for (size_t i = 0; i < frames; ++i) {
            const double a = std::max(std::abs(static_cast<double>(captured[0][i])),
                                      std::abs(static_cast<double>(captured[1][i])));
            if (a < 1e-6) {
                ++run_;
                longest_ = std::max(longest_, run_);
            } else {
                if (run_ > kNotSilence) silent_ += run_;
                run_ = 0;
            }
            blockPeak = std::max(blockPeak, a);
            if ((i + 1) % 512 == 0 || i + 1 == frames) {
                lastBlockPeak = blockPeak;
                blockPeak = 0;
            }
        }
        return level && lastBlockPeak >= 0 && std::abs(lastBlockPeak - *level) < 0.02;
    }
    // Starts counting afresh (a run in progress goes on counting).
    void restart() {
        longest_ = run_;
        silent_ = 0;
    }
    double longestMilliseconds() const { return static_cast<double>(longest_) / kRate * 1000; }
    double silentMilliseconds() const {
        return static_cast<double>(silent_ + (run_ > kNotSilence ? run_ : 0)) / kRate * 1000;
    }

private:
    // A tone crosses zero: a few near-silent frames in a row are not a gap.
    static constexpr uint64_t kNotSilence = 4;
    StudioBench& studio_;
    uint64_t run_ = 0;
    uint64_t longest_ = 0;
    uint64_t silent_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 4.0;
    const int busy = argc > 2 ? std::atoi(argv[2]) : 0;
    const double seconds = minutes * 60;
    BenchFolder folder("version-switch");
    const Uuid id = Uuid::random();
    auto tone = [](double level) {
        return [level](uint64_t frame, int) {
            return static_cast<float>(level * std::sin(2 * M_PI * 220 * static_cast<double>(frame) / kRate));
        };
    };
    writeFloat32Wav(folder.audioFile(id.text() + "-source.float32.wav"), kRate, seconds, tone(0.05));
    nlohmann::json track = storedTrackRecord(id, "Long Song", seconds);
    nlohmann::json names;
    for (DynamicsStyle version : allDynamicsStyles) {
        const std::string name = masterAudioFilename(id, version);
        writeFloat32Wav(folder.audioFile(name), kRate, seconds, tone(levelOf(version)));
        names[std::string(storedName(version))] = name;
    }
    track["hasMasteredAudio"] = true;
    track["masteredFilename"] = masterAudioFilename(id, DynamicsStyle::moreDynamic);
    track["masteredVersionFilenames"] = names;
    folder.writeManifest(storedManifest(track, id));
    std::printf("stored %.0f min of 48 kHz stereo float32: the source and four versions\n", minutes);

    NoMasteringService service;
    int status = 0;
    {
        StudioBench studio(folder, service, 2, 1, true);
        EventLoop& loop = studio.loop;
        AudioPreviewEngine& player = studio.player;
        MasteringStudioViewModel& vm = studio.start();
        vm.playbackFeed().setPreviewSource(PreviewSource::mastered);
        loop.runUntil(
            [&] { return vm.playbackFeed().prepareSelectedTrackForPlayback() != PlaybackPreparationResult::loading; },
            std::chrono::seconds(30));
        player.playbackState().setTransientMute(false);
        player.play();
        loop.runUntil(
            [&] { return std::abs(renderedPeak(studio) - levelOf(DynamicsStyle::moreDynamic)) < 0.02; },
            std::chrono::seconds(30));

        auto switchTo = [&](DynamicsStyle version, bool withWindow) {
            // Play on a little at another place, so the windows there are read (or not) as asked.
            vm.playbackFeed().seekPlayback(seconds / 3 + (withWindow ? 30 : 60));
            loop.runFor(std::chrono::milliseconds(1500));
            const PlaybackWindowTarget target{id, PreviewSource::mastered, version};
            if (!withWindow) vm.playbackFeed().cancelSwitchPlaybackWindowPrefetches(id);
            const bool hasWindow = vm.playbackFeed().prefetchedSwitchPlaybackWindows.count(target) > 0;
            renderedPeak(studio);
            const auto start = WallClock::now();
            vm.selectMasterVersion(version);
            const double held = millisecondsSince(start);
            const bool sounded =
                loop.runUntil([&] { return std::abs(renderedPeak(studio) - levelOf(version)) < 0.02; },
                              std::chrono::seconds(30));
            const double toSound = millisecondsSince(start);
            const bool whole = loop.runUntil(
                [&] {
                    auto clip = vm.store().masteredClips.find(id);
                    return clip != vm.store().masteredClips.end() && clip->second->isComplete() &&
                           vm.store().loadedPreviewClipID == clip->second->id();
                },
                std::chrono::seconds(60));
            const double toWhole = millisecondsSince(start);
            std::printf(
                "switch to %s %s: main thread held %.1f ms, new version audible after %.1f ms, whole master "
                "in after %.0f ms%s\n",
                std::string(storedName(version)).c_str(),
                hasWindow ? "with its window read ahead" : "without a window", held, toSound, toWhole,
                sounded && whole ? "" : "  [did not complete]");
            if (!sounded || !whole || (withWindow && !hasWindow)) status = 1;
        };
        switchTo(DynamicsStyle::neutral, true);
        switchTo(DynamicsStyle::punchier, false);
        switchTo(DynamicsStyle::denser, true);
        switchTo(DynamicsStyle::moreDynamic, false);

        // --- Silences at switches ---
        const std::vector<pid_t> busyProcesses = startBusyProcesses(busy);
        std::printf("\nsilences at switches (%d busy processes on the benchmark's cores)\n", busy);
        // The player's read-ahead can be held back: its requests for the next window go nowhere.
        bool holdReadAhead = false;
        const auto request = player.playbackWindowRequestHandler;
        const auto prefetch = player.playbackWindowPrefetchRequestHandler;
        player.playbackWindowRequestHandler = [&, request](double t) {
            if (!holdReadAhead) request(t);
        };
        player.playbackWindowPrefetchRequestHandler = [&, prefetch](double t) {
            if (!holdReadAhead) prefetch(t);
        };
        PlaybackFeed& feed = vm.playbackFeed();
        OutputScan scan(studio);
        struct Step {
            std::optional<DynamicsStyle> version;  // none: a source switch
            bool nearEnd;
        };
        const std::vector<Step> steps = {{DynamicsStyle::neutral, false},
                                         {std::nullopt, false},
                                         {std::nullopt, true},
                                         {DynamicsStyle::punchier, true},
                                         {DynamicsStyle::denser, false},
                                         {std::nullopt, true},
                                         {std::nullopt, false},
                                         {DynamicsStyle::moreDynamic, true}};
        double worst = 0, totalSilent = 0, worstToNew = 0;
        int failures = 0;
        double place = seconds / 5;
        for (const Step& step : steps) {
            const PreviewSource from = vm.store().previewSource.get();
            const PreviewSource to =
                step.version
                    ? PreviewSource::mastered
                    : (from == PreviewSource::mastered ? PreviewSource::original : PreviewSource::mastered);
            const DynamicsStyle masterVersion = step.version.value_or(vm.store().options.get().dynamics);
            const double level = to == PreviewSource::original ? 0.05 : levelOf(masterVersion);
            // A fresh place, so what is loaded there is a window of its own. Near the end, the whole files
            // read so far go first: the song plays from windows, as a long song does until it is read whole.
            place += 20;
            if (step.nearEnd) {
                vm.store().masteredClips.erase(id);
                vm.store().originalClips.erase(id);
                vm.store().loadedPreviewClipID.reset();
            }
            vm.playbackFeed().seekPlayback(place);
            loop.runFor(std::chrono::milliseconds(1500));
            std::string where = "mid-window";
            if (step.nearEnd) {
                holdReadAhead = true;
                feed.streamingPlaybackWindowPrefetchTask.cancel();
                feed.streamingPlaybackWindowPrefetchTask = AnyTaskHandle();
                feed.streamingPlaybackWindowPrefetchRequest.reset();
                feed.prefetchedStreamingPlaybackWindow.reset();
                loop.runUntil(
                    [&] {
                        scan.take();
                        const auto now = player.playbackState().playbackSnapshot();
                        return now.loadedEnd - now.position < 0.1 && now.loadedEnd < seconds - 1;
                    },
                    std::chrono::seconds(30));
                const auto now = player.playbackState().playbackSnapshot();
                char text[64];
                std::snprintf(text, sizeof text, "%.0f ms before the loaded end",
                              (now.loadedEnd - now.position) * 1000);
                where = text;
                holdReadAhead = false;
            }
            // Audio not heard for a while: its file is read from the disk, and no switch window waits.
            feed.cancelSwitchPlaybackWindowPrefetches(id);
            dropFromPageCache(to == PreviewSource::original
                                  ? folder.audioFile(id.text() + "-source.float32.wav")
                                  : folder.audioFile(masterAudioFilename(id, masterVersion)));
            scan.take();
            scan.restart();
            const auto start = WallClock::now();
            if (step.version)
                vm.selectMasterVersion(*step.version);
            else
                vm.playbackFeed().setPreviewSource(to);
            double toNew = -1;
            const bool sounded = loop.runUntil(
                [&] {
                    if (!scan.take(level)) return false;
                    toNew = millisecondsSince(start);
                    return true;
                },
                std::chrono::seconds(30));
            loop.runUntil(
                [&] {
                    scan.take();
                    return false;
                },
                std::chrono::milliseconds(1000));
            std::printf(
                "  %-22s %-28s new audio after %7.1f ms, longest silence %6.1f ms, silent %6.1f ms%s\n",
                (step.version ? "to " + std::string(storedName(*step.version))
                              : std::string(to == PreviewSource::original ? "master to original"
                                                                          : "original to master"))
                    .c_str(),
                where.c_str(), toNew, scan.longestMilliseconds(), scan.silentMilliseconds(),
                sounded ? "" : "  [did not sound]");
            worst = std::max(worst, scan.longestMilliseconds());
            totalSilent += scan.silentMilliseconds();
            worstToNew = std::max(worstToNew, toNew);
            if (!sounded) ++failures;
        }
        player.playbackWindowRequestHandler = request;
        player.playbackWindowPrefetchRequestHandler = prefetch;
        stopBusyProcesses(busyProcesses);
        std::printf(
            "%zu switches: longest silence %.1f ms, silent %.1f ms in all, new audio within %.1f ms\n",
            steps.size(), worst, totalSilent, worstToNew);
        if (failures) status = 1;
    }
    return status;
}
