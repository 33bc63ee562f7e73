// Import of a long song through the view model on real threads: a 10-minute 44.1 kHz stereo FLAC is
// generated with ffmpeg, imported (decoded and stored on the library's audio queue) and mastered by the
// local engine. Prints the longest stretch the main thread was busy with one action (goal: under 50 ms),
// the time until the track is listed and until its master is ready.
// With busy processes, as many programs at normal priority keep every core busy meanwhile: the decode and
// the master the user waits for must still get their share of the processor.
// A real song can be imported instead of the generated FLAC (e.g. one of singularity-music's).
// Usage: bench_studio_import [seconds of audio, default 600 | an audio file] [busy processes, default 0]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/busy_processes.h"
#include "support/studio_bench.h"

using namespace zantoro;
using namespace zantoro::bench;

int main(int argc, char** argv) {
    const std::filesystem::path given = argc > 1 ? argv[1] : "";
    const bool realSong = !given.empty() && std::filesystem::is_regular_file(given);
    const int seconds = argc > 1 && !realSong ? std::atoi(argv[1]) : 600;
    const int busy = argc > 2 ? std::max(0, std::atoi(argv[2])) : 0;
    BenchFolder folder("import");
    std::filesystem::create_directories(folder.root() / "Music");
    const auto song = realSong ? given : folder.root() / "Music" / "Long Mix.flac";

    const std::string generate =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc="
        "0.3*sin(2*PI*55*t)*exp(-4*mod(t\\,0.5))+0.08*sin(2*PI*220*t)+0.08*sin(2*PI*277.2*t)+0.03*(random(0)-"
        "0.5)|"
        "0.3*sin(2*PI*55*t)*exp(-4*mod(t\\,0.5))+0.08*sin(2*PI*329.6*t)+0.08*sin(2*PI*277.2*t)+0.03*(random("
        "1)-0.5)"
        ":s=44100:d=" +
        std::to_string(seconds) + "\" -c:a flac -sample_fmt s16 '" + song.string() + "'";
    const auto generateStart = WallClock::now();
    if (realSong) {
        std::printf("importing %s (%.1f MB)\n", song.c_str(),
                    static_cast<double>(std::filesystem::file_size(song)) / 1e6);
    } else if (std::system(generate.c_str()) != 0 || !std::filesystem::exists(song)) {
        std::fprintf(stderr, "could not generate the FLAC with ffmpeg\n");
        return 1;
    } else {
        std::printf("generated %d s of 44.1 kHz stereo FLAC (%.1f MB) in %.1f s\n", seconds,
                    static_cast<double>(std::filesystem::file_size(song)) / 1e6,
                    millisecondsSince(generateStart) / 1000);
    }

    int status = 0;
    printLoadAverage("before");
    BusyProcesses busyProcesses(busy);
    {
        LocalMasteringService service;
        StudioBench studio(folder, service, 2, 1);
        EventLoop& loop = studio.loop;
        TimedLoop& timed = studio.timed;
        MasteringStudioViewModel& vm = studio.start();
        loop.runFor(std::chrono::milliseconds(100));  // start-up settles

        timed.restart();
        const auto start = timed.origin();
        std::optional<WallClock::time_point> listed, ready;
        timed.measure([&] { vm.importAudio(song); }, "importAudio");
        const bool finished = loop.runUntil(
            [&] {
                const auto& tracks = vm.store().library.get();
                if (!listed && !tracks.empty()) listed = WallClock::now();
                if (tracks.empty()) return vm.store().presentedError.get().has_value();
                const MasterTrack& track = tracks.front();
                if (track.stage == RenderStage::failed) return true;
                if (track.stage == RenderStage::ready &&
                    vm.store().foregroundMasterVersionRequests.get().empty()) {
                    ready = WallClock::now();
                    return true;
                }
                return false;
            },
            std::chrono::minutes(30));
        loop.runFor(std::chrono::milliseconds(200));  // the preview reload after the master

        if (vm.store().presentedError.get())
            std::printf("alert: %s\n", vm.store().presentedError.get()->message.c_str());
        if (!finished || !ready) {
            std::printf("the import did not finish\n");
            status = 1;
        }
        const auto longest = timed.longest(5);
        std::printf("main thread: %zu actions\n", timed.stretches().size());
        std::printf("longest main-thread stretch: %.1f ms (goal under 50 ms)\n",
                    longest.empty() ? 0.0 : longest.front().milliseconds);
        for (const auto& stretch : longest)
            std::printf("  %6.1f ms (%.1f ms CPU)  %-12s at %.0f ms\n", stretch.milliseconds,
                        stretch.cpuMilliseconds, stretch.kind.c_str(), stretch.at);
        if (listed) std::printf("track listed after %.0f ms\n", millisecondsBetween(start, *listed));
        if (ready) std::printf("master ready after %.1f s\n", millisecondsBetween(start, *ready) / 1000);
        printLoadAverage("after");
        std::fflush(stdout);
        // Before the studio closes: it finishes the background versions first, which the load would hold up.
        busyProcesses.stop();
    }
    return status;
}
