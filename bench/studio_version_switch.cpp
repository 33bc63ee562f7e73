// Switching master versions while a long library track plays, through the view model on real threads:
// a 48 kHz stereo source and its four versions (each a tone at its own level) are stored in the library,
// the master plays, and the listener switches versions. Prints, for a switch with the 6 s window read
// ahead on the player's ticks and for one without it, how long the switch holds the main thread, the
// time until the new version sounds, and the time until its whole master is in memory (goal: the new
// version within 50 ms with a window; the main thread never held for more than 20 ms).
// Usage: bench_studio_version_switch [minutes of audio, default 4]
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 4.0;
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
    }
    return status;
}
