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
// new audio at the playhead (goal: no silent frame at any switch). Two controls make no switch near the end:
// the player's own request for its next window there shows what a switch adds to that wait, if anything.
//
// Last, the first switch after choosing a song: a second song in the library, and runs that each choose
// the other song with all its files dropped from the page cache, press Play as the transport does, let it
// play to a place near the end of the switch windows read at the start (or inside them) and make four
// version switches 2 s apart, under the same busy processes.
// Per switch the same scan; for a first switch that went silent (or with --trace) the timeline around it:
// what the player held at the click, the pool's jobs (submitted, started, ended) and where the silence was.
// Run it pinned to the cores it shares with the busy processes, e.g. taskset -c 6,7 ... 4 16.
// Usage: bench_studio_version_switch [minutes of audio, default 4] [busy processes, default 0]
//                                    [runs of the first switch, default 4] [--first-only] [--trace]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "support/busy_processes.h"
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

    // A silent run (at least kLoggedRun frames) with the wall time its first frame was taken at.
    struct Run {
        uint64_t startFrame = 0;
        uint64_t frames = 0;
        double takenAt = 0;  // ms, on the caller's clock (see take)
    };

    // Takes what was rendered since the last call; true when its last block is at `level`. `now`: the
    // caller's clock in ms, stamped on the silent runs that start in this take.
    bool take(std::optional<double> level = std::nullopt, double now = 0) {
        const auto captured = studio_.device->captured();
        studio_.device->clearCaptured();
        if (captured.size() < 2) return false;
        const size_t frames = std::min(captured[0].size(), captured[1].size());
        const uint64_t base = total_;
        total_ += frames;
        double blockPeak = 0;
        double lastBlockPeak = -1;
        for (size_t i = 0; i < frames; ++i) {
            const double a = std::max(std::abs(static_cast<double>(captured[0][i])),
                                      std::abs(static_cast<double>(captured[1][i])));
            if (a < 1e-6) {
                if (run_ == 0) {
                    runStart_ = base + i;
                    runTakenAt_ = now;
                }
                ++run_;
                longest_ = std::max(longest_, run_);
            } else {
                if (run_ > kNotSilence) silent_ += run_;
                if (run_ >= kLoggedRun) runs_.push_back(Run{runStart_, run_, runTakenAt_});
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
        runs_.clear();
    }
    // The silent runs since the restart, the one in progress included.
    std::vector<Run> runs() const {
        std::vector<Run> all = runs_;
        if (run_ >= kLoggedRun) all.push_back(Run{runStart_, run_, runTakenAt_});
        return all;
    }
    uint64_t frames() const { return total_; }
    double longestMilliseconds() const { return static_cast<double>(longest_) / kRate * 1000; }
    double silentMilliseconds() const {
        return static_cast<double>(silent_ + (run_ > kNotSilence ? run_ : 0)) / kRate * 1000;
    }

private:
    // A tone crosses zero: a few near-silent frames in a row are not a gap.
    static constexpr uint64_t kNotSilence = 4;
    static constexpr uint64_t kLoggedRun = 96;  // 2 ms
    StudioBench& studio_;
    uint64_t total_ = 0;
    uint64_t runStart_ = 0;
    double runTakenAt_ = 0;
    std::vector<Run> runs_;
    uint64_t run_ = 0;
    uint64_t longest_ = 0;
    uint64_t silent_ = 0;
};

// The song's files leave the page cache: choosing it reads every one from the disk.
void dropSongFromPageCache(const BenchFolder& folder, const Uuid& song) {
    dropFromPageCache(folder.audioFile(song.text() + "-source.float32.wav"));
    for (DynamicsStyle version : allDynamicsStyles)
        dropFromPageCache(folder.audioFile(masterAudioFilename(song, version)));
}

// What the feed and the player hold, in one line.
std::string heldNow(StudioBench& studio, MasteringStudioViewModel& vm, const Uuid& song) {
    PlaybackFeed& feed = vm.playbackFeed();
    const auto now = studio.player.playbackState().playbackSnapshot();
    auto clipText = [](const ClipMap& clips, const Uuid& id) -> std::string {
        auto it = clips.find(id);
        if (it == clips.end() || !it->second) return "none";
        const auto& clip = *it->second;
        if (clip.isComplete()) return "whole";
        char text[48];
        std::snprintf(text, sizeof text, "window %.2f-%.2f", clip.availableStartTime(),
                      clip.availableStartTime() + clip.availableDuration());
        return text;
    };
    char text[512];
    std::snprintf(text, sizeof text,
                  "playhead %.3f s, player holds %.3f-%.3f s%s; resident master %s, original %s; reads: "
                  "window %d, opening %d, whole master %d, whole source %d, heard %d",
                  now.position, now.loadedStart, now.loadedEnd, now.playing ? " (playing)" : "",
                  clipText(vm.store().masteredClips, song).c_str(),
                  clipText(vm.store().originalClips, song).c_str(),
                  feed.playbackWindowHydrationTask.isValid(),
                  static_cast<int>(feed.audioPreviewHydrationTasks.count(song)),
                  static_cast<int>(feed.masteredHydrationTasks.count(song)),
                  static_cast<int>(feed.audioHydrationTasks.count(song)), feed.heardAudioTask.isValid());
    return text;
}

struct SwitchFigure {
    double longest = 0, silent = 0, toNew = -1;
};

// Runs that each choose the other song (its files cold), press Play, play to a place (near the end of the
// switch windows read at the start, or inside them) and make four version switches 2 s apart. Returns the
// figures of the first switches and of the later ones.
std::pair<std::vector<SwitchFigure>, std::vector<SwitchFigure>> firstSwitchesAfterChoosing(
    StudioBench& studio, MasteringStudioViewModel& vm, const BenchFolder& folder,
    const std::vector<Uuid>& songs, int runs, bool trace) {
    EventLoop& loop = studio.loop;
    AudioPreviewEngine& player = studio.player;
    PlaybackFeed& feed = vm.playbackFeed();
    OutputScan scan(studio);
    const double places[] = {5.8, 3.0, 5.95, 6.05};
    std::vector<SwitchFigure> firsts, laters;
    // The player's state every 5 ms while a switch is traced: the loaded range and the playhead.
    struct Sample {
        double at;
        PlaybackPositionSnapshot now;
    };
    std::vector<Sample> samples;
    bool sampling = false;
    std::function<void()> sample = [&] {
        if (!sampling) return;
        samples.push_back(Sample{studio.jobs.now(), player.playbackState().playbackSnapshot()});
        loop.after(std::chrono::milliseconds(5), sample);
    };
    for (int run = 0; run < runs; ++run) {
        const Uuid& song = songs[static_cast<size_t>(run) % songs.size()];
        if (player.isPlaying() || vm.store().isPreparingSelectedTrackPlayback()) feed.stopPlayback(false);
        loop.runFor(std::chrono::milliseconds(300));
        dropSongFromPageCache(folder, song);
        vm.selectTrack(song);
        // The hand goes from the song to Play.
        loop.runFor(std::chrono::milliseconds(400));
        if (vm.store().previewSource.get() != PreviewSource::mastered)
            feed.setPreviewSource(PreviewSource::mastered);
        const auto pressed = WallClock::now();
        switch (feed.prepareSelectedTrackForPlayback()) {
            case PlaybackPreparationResult::ready:
                if (!player.isPlaying()) feed.startPlayer();
                break;
            case PlaybackPreparationResult::loading:
                break;
            case PlaybackPreparationResult::unavailable:
                std::printf("  run %d: Play found nothing to play\n", run + 1);
                continue;
        }
        DynamicsStyle heard = vm.store().options.get().dynamics;
        scan.take();
        if (!loop.runUntil([&] { return scan.take(levelOf(heard)); }, std::chrono::seconds(30))) {
            std::printf("  run %d: the song did not sound\n", run + 1);
            continue;
        }
        const double toSound = millisecondsSince(pressed);
        // Played on until the playhead is at the run's place: a little before or just past the end of
        // the switch windows read when the song began (0-6 s), or well inside them.
        const double place = places[run % 4];
        loop.runUntil(
            [&] {
                scan.take();
                return player.playbackState().playbackSnapshot().position >= place;
            },
            std::chrono::seconds(30));
        std::printf("  run %d: %s chosen cold, Play sounded after %.0f ms, played on to %.2f s\n", run + 1,
                    run % 2 == 0 ? "song 2" : "song 1", toSound, place);
        for (int k = 0; k < 4; ++k) {
            // The next version after the one heard.
            DynamicsStyle version = heard;
            for (size_t i = 0; i < allDynamicsStyles.size(); ++i)
                if (allDynamicsStyles[i] == heard)
                    version = allDynamicsStyles[(i + 1) % allDynamicsStyles.size()];
            std::string atClick = heldNow(studio, vm, song);
            if (auto stored = feed.prefetchedSwitchPlaybackWindows.find(
                    PlaybackWindowTarget{song, PreviewSource::mastered, version});
                stored != feed.prefetchedSwitchPlaybackWindows.end() && stored->second.hydrated.clip) {
                const auto& clip = *stored->second.hydrated.clip;
                char text[96];
                std::snprintf(text, sizeof text, "; switch window of %s %.2f-%.2f s",
                              std::string(storedName(version)).c_str(), clip.availableStartTime(),
                              clip.availableStartTime() + clip.availableDuration());
                atClick += text;
            } else {
                atClick += "; no switch window of " + std::string(storedName(version));
            }
            const int devicesBefore = studio.devicesMade;
            scan.take();
            scan.restart();
            samples.clear();
            studio.jobs.restart();
            studio.jobs.recording = true;
            sampling = true;
            sample();
            const auto start = WallClock::now();
            vm.selectMasterVersion(version);
            double toNew = -1;
            const bool sounded = loop.runUntil(
                [&] {
                    if (!scan.take(levelOf(version), studio.jobs.now())) return false;
                    toNew = millisecondsSince(start);
                    return true;
                },
                std::chrono::seconds(30));
            loop.runUntil(
                [&] {
                    scan.take(std::nullopt, studio.jobs.now());
                    return false;
                },
                std::chrono::milliseconds(2000));
            sampling = false;
            studio.jobs.recording = false;
            const SwitchFigure figure{scan.longestMilliseconds(), scan.silentMilliseconds(), toNew};
            (k == 0 ? firsts : laters).push_back(figure);
            std::printf(
                "    switch %d to %-8s new audio after %7.1f ms, longest silence %6.1f ms, silent %6.1f "
                "ms%s%s\n",
                k + 1, std::string(storedName(version)).c_str(), toNew, figure.longest, figure.silent,
                sounded ? "" : "  [did not sound]",
                studio.devicesMade != devicesBefore ? "  [output reopened]" : "");
            if (trace || (k == 0 && figure.longest >= 5)) {
                std::printf("      at the click: %s\n", atClick.c_str());
                for (const auto& r : scan.runs())
                    std::printf("      silence of %.1f ms, its first frame taken %.1f ms after the click\n",
                                static_cast<double>(r.frames) / kRate * 1000, r.takenAt);
                for (const auto& job : studio.jobs.entries())
                    std::printf("      job %-22s %-13s submitted %8.1f started %8.1f ended %8.1f ms\n",
                                job.label.c_str(), std::string(workPriorityName(job.priority)).c_str(),
                                job.submitted, job.started, job.ended);
                // The player's loaded range and playhead, where they change.
                std::optional<PlaybackPositionSnapshot> last;
                for (const Sample& s : samples) {
                    const bool rangeMoved = !last || last->loadedStart != s.now.loadedStart ||
                                            last->loadedEnd != s.now.loadedEnd ||
                                            last->playing != s.now.playing;
                    if (rangeMoved)
                        std::printf("      %8.1f ms: playhead %.3f, holds %.3f-%.3f%s\n", s.at,
                                    s.now.position, s.now.loadedStart, s.now.loadedEnd,
                                    s.now.playing ? "" : " (stopped)");
                    last = s.now;
                }
            }
            heard = version;
        }
    }
    if (player.isPlaying() || vm.store().isPreparingSelectedTrackPlayback()) feed.stopPlayback(false);
    return {firsts, laters};
}

void printFigures(const char* what, const std::vector<SwitchFigure>& figures) {
    double worst = 0, silent = 0;
    int withSilence = 0;
    std::printf("%s (%zu): longest silence per switch", what, figures.size());
    for (const auto& f : figures) {
        std::printf(" %.1f", f.longest);
        worst = std::max(worst, f.longest);
        silent += f.silent;
        if (f.longest >= 2) ++withSilence;
    }
    std::printf(" ms; %d with 2 ms or more, %.1f ms silent in all, worst %.1f ms\n", withSilence, silent,
                worst);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    bool firstOnly = false, trace = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--first-only")
            firstOnly = true;
        else if (arg == "--trace")
            trace = true;
        else
            positional.push_back(arg);
    }
    const double minutes = positional.size() > 0 ? std::atof(positional[0].c_str()) : 4.0;
    const int busy = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 0;
    const int runs = positional.size() > 2 ? std::atoi(positional[2].c_str()) : 4;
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
    // A second song like it, for the switches right after a song is chosen.
    const Uuid second = Uuid::random();
    writeFloat32Wav(folder.audioFile(second.text() + "-source.float32.wav"), kRate, seconds, tone(0.05));
    nlohmann::json secondTrack = storedTrackRecord(second, "Second Song", seconds);
    nlohmann::json secondNames;
    for (DynamicsStyle version : allDynamicsStyles) {
        const std::string name = masterAudioFilename(second, version);
        writeFloat32Wav(folder.audioFile(name), kRate, seconds, tone(levelOf(version)));
        secondNames[std::string(storedName(version))] = name;
    }
    secondTrack["hasMasteredAudio"] = true;
    secondTrack["previewSource"] = "Mastered";
    secondTrack["masteredFilename"] = masterAudioFilename(second, DynamicsStyle::moreDynamic);
    secondTrack["masteredVersionFilenames"] = secondNames;
    folder.writeManifest(nlohmann::json{{"tracks", {track, secondTrack}}, {"selectedTrackID", id.text()}});
    std::printf("stored twice %.0f min of 48 kHz stereo float32: the source and four versions\n", minutes);

    NoMasteringService service;
    int status = 0;
    {
        StudioBench studio(folder, service, 2, 1, true);
        EventLoop& loop = studio.loop;
        AudioPreviewEngine& player = studio.player;
        MasteringStudioViewModel& vm = studio.start();
        vm.playbackFeed().setPreviewSource(PreviewSource::mastered);
        loop.runUntil(
            [&] {
                return vm.playbackFeed().prepareSelectedTrackForPlayback() !=
                       PlaybackPreparationResult::loading;
            },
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
        if (!firstOnly) {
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
            return holdReadAhead ? AudioPreviewEngine::ReadUnderWay() : prefetch(t);
        };
        PlaybackFeed& feed = vm.playbackFeed();
        OutputScan scan(studio);
        struct Step {
            std::optional<DynamicsStyle> version;  // none: a source switch
            bool nearEnd;
            // No switch at all: the same held-back read-ahead, so that what the player's own read at the
            // loaded end leaves silent shows beside what a switch there does.
            bool control = false;
        };
        const std::vector<Step> steps = {{DynamicsStyle::neutral, false},
                                         {std::nullopt, false},
                                         {std::nullopt, true},
                                         {DynamicsStyle::punchier, true},
                                         {DynamicsStyle::denser, false},
                                         {std::nullopt, true},
                                         {std::nullopt, false},
                                         {DynamicsStyle::moreDynamic, true},
                                         {std::nullopt, true, true},
                                         {std::nullopt, true, true}};
        double worst = 0, totalSilent = 0, worstToNew = 0;
        int failures = 0;
        double place = seconds / 5;
        for (const Step& step : steps) {
            const PreviewSource from = vm.store().previewSource.get();
            const PreviewSource to =
                step.control   ? from
                : step.version ? PreviewSource::mastered
                : from == PreviewSource::mastered ? PreviewSource::original
                                                  : PreviewSource::mastered;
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
            if (!step.control)
                dropFromPageCache(to == PreviewSource::original
                                  ? folder.audioFile(id.text() + "-source.float32.wav")
                                  : folder.audioFile(masterAudioFilename(id, masterVersion)));
            scan.take();
            scan.restart();
            const auto start = WallClock::now();
            if (step.control) {
                // The player's own request for its next window, which the hold swallowed (it would ask
                // again only a second later).
                feed.handlePlaybackWindowRequest(player.playbackState().playbackSnapshot().position);
            } else if (step.version) {
                vm.selectMasterVersion(*step.version);
            } else {
                vm.playbackFeed().setPreviewSource(to);
            }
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
                (step.control   ? std::string("no switch (control)")
                 : step.version ? "to " + std::string(storedName(*step.version))
                              : std::string(to == PreviewSource::original ? "master to original"
                                                                          : "original to master"))
                    .c_str(),
                where.c_str(), toNew, scan.longestMilliseconds(), scan.silentMilliseconds(),
                sounded ? "" : "  [did not sound]");
            if (step.control) continue;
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
            static_cast<size_t>(
                std::count_if(steps.begin(), steps.end(), [](const Step& s) { return !s.control; })),
            worst, totalSilent, worstToNew);
        if (failures) status = 1;
        }

        // --- The first switch after choosing a song ---
        if (runs > 0) {
            BusyProcesses load(busy);
            printLoadAverage("before the runs");
            std::printf("\nfirst switch after choosing a song (cold files, %d busy processes)\n", busy);
            const auto [firsts, laters] =
                firstSwitchesAfterChoosing(studio, vm, folder, {second, id}, runs, trace);
            load.stop();
            printLoadAverage("after the runs");
            printFigures("first switches after choosing", firsts);
            printFigures("later switches", laters);
        }
    }
    return status;
}
