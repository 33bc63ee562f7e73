// Playing a long library track after a restart, through the view model on real threads: a 60-minute
// 48 kHz stereo source is stored in the library, the studio starts with nothing resident, and the
// transport plays it from 16 s windows. Prints the time from play to the first audible block, from a
// seek to the middle to audio there, and the resident memory while playing against the idle studio
// (goals: under 150 ms, under 150 ms, under 100 MB above idle).
// Usage: bench_studio_playback [minutes of audio, default 60]
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "support/studio_bench.h"

using namespace zantoro;
using namespace zantoro::bench;

namespace {

constexpr double kRate = 48000;

// A quiet 220 Hz tone with a slow level change.
float tone(uint64_t frame, int) {
    const double t = static_cast<double>(frame) / kRate;
    return static_cast<float>((0.2 + 0.1 * std::sin(t * 0.01)) * std::sin(2 * M_PI * 220 * t));
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double seconds = minutes * 60;
    BenchFolder folder("playback");
    const Uuid id = Uuid::random();
    const auto generateStart = WallClock::now();
    const auto source = folder.audioFile(id.text() + "-source.float32.wav");
    writeFloat32Wav(source, kRate, seconds, tone);
    folder.writeManifest(storedManifest(storedTrackRecord(id, "Long Song", seconds), id));
    std::printf("stored %.0f min of 48 kHz stereo float32 (%.0f MB) in %.1f s\n", minutes,
                static_cast<double>(std::filesystem::file_size(source)) / 1e6,
                millisecondsSince(generateStart) / 1000);

    NoMasteringService service;
    int status = 0;
    {
        StudioBench studio(folder, service, 2, 1, true);
        EventLoop& loop = studio.loop;
        AudioPreviewEngine& player = studio.player;
        const double beforeStudio = residentMegabytes();

        // Play pressed the moment the studio is up: nothing of the song is in memory yet.
        MasteringStudioViewModel& vm = studio.start();
        const auto playStart = WallClock::now();
        const PlaybackPreparationResult prepared = vm.playbackFeed().prepareSelectedTrackForPlayback();
        if (prepared == PlaybackPreparationResult::ready) {
            player.playbackState().setTransientMute(false);
            player.play();
        }
        const bool sounded = loop.runUntil([&] { return studio.audible(); }, std::chrono::seconds(30));
        const double toSound = millisecondsSince(playStart);
        std::printf("play -> first audible block: %.1f ms (goal under 150 ms)%s\n", toSound,
                    sounded ? "" : "  [never sounded]");
        if (!sounded) status = 1;

        loop.runFor(std::chrono::seconds(2));
        const double idlePlaying = residentMegabytes();

        // Seek to the middle while playing: audio from there once its window is in.
        const double middle = seconds / 2;
        const auto seekStart = WallClock::now();
        vm.playbackFeed().seekPlayback(middle);
        studio.device->clearCaptured();
        const bool arrived = loop.runUntil(
            [&] {
                const auto snapshot = player.playbackState().playbackSnapshot();
                return snapshot.loadedStart <= middle && snapshot.position >= middle &&
                       snapshot.position < middle + 1 && player.isPlaying() && studio.audible();
            },
            std::chrono::seconds(30));
        std::printf("seek to the middle (%.0f s) -> audio there: %.1f ms (goal under 150 ms)%s\n", middle,
                    millisecondsSince(seekStart), arrived ? "" : "  [never arrived]");
        if (!arrived) status = 1;

        // Play on across a window boundary (the streaming read), then measure. The two lines on the
        // standard error (unbuffered) mark the span for a system-call trace of the main thread: run under
        // `strace -f -e trace=%file,write` and count the file calls of the first thread between them (the
        // player's tick every 0.05 s must look nothing up on disk).
        double peak = residentMegabytes();
        std::fprintf(stderr, "playing on: main thread %ld\n", static_cast<long>(gettid()));
        const auto playOn = WallClock::now();
        while (millisecondsSince(playOn) < 14000) {
            loop.runFor(std::chrono::milliseconds(250));
            studio.device->clearCaptured();  // the capture is the bench's, not the studio's
            peak = std::max(peak, residentMegabytes());
        }
        std::fprintf(stderr, "played on: %.1f s, %d ticks\n", millisecondsSince(playOn) / 1000,
                     static_cast<int>(millisecondsSince(playOn) / 50));
        const auto snapshot = player.playbackState().playbackSnapshot();
        std::printf("played on to %.1f s (window %.1f-%.1f s)\n", snapshot.position, snapshot.loadedStart,
                    snapshot.loadedEnd);
        std::printf(
            "resident memory: %.1f MB before the studio, %.1f MB playing from the start, "
            "peak %.1f MB playing after the seek: %.1f MB above the studio before any audio "
            "(goal under 100 MB)\n",
            beforeStudio, idlePlaying, peak, peak - beforeStudio);
    }
    return status;
}
