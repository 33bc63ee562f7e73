// Playing a long library track after a restart, through the view model on real threads: a 60-minute
// 48 kHz stereo source is stored in the library, the studio starts with nothing resident, and the
// transport plays it from 16 s windows. Prints the time from play to the first audible block, from a
// seek to the middle to audio there, and the resident memory while playing against the idle studio
// (goals: under 150 ms, under 150 ms, under 100 MB above idle).
// Usage: bench_studio_playback [minutes of audio, default 60]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "audio/pcm_buffer.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/event_loop.h"
#include "studio/core/mastering_studio_view_model.h"

using namespace zantoro;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr double kRate = 48000;

double millisecondsSince(WallClock::time_point start) {
    return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The library's canonical float32 WAV, written in pieces: the header of a one-frame image with its
// sizes patched, then a quiet 220 Hz tone with a slow level change.
void writeLongSource(const std::filesystem::path& path, double seconds) {
    const auto frames = static_cast<uint64_t>(seconds * kRate);
    std::vector<std::vector<float>> one(2, std::vector<float>(1, 0.0f));
    const auto image = Float32AudioClip::float32WavData(*PcmBuffer::fromChannels(kRate, one));
    std::vector<uint8_t> header(image->begin(), image->begin() + 44);
    const uint64_t dataSize = frames * 2 * sizeof(float);
    auto put32 = [&](size_t offset, uint32_t value) { std::memcpy(header.data() + offset, &value, 4); };
    put32(4, static_cast<uint32_t>(36 + dataSize));
    put32(40, static_cast<uint32_t>(dataSize));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<float> chunk;
    const uint64_t chunkFrames = 1 << 16;
    for (uint64_t start = 0; start < frames; start += chunkFrames) {
        const uint64_t count = std::min(chunkFrames, frames - start);
        chunk.resize(count * 2);
        for (uint64_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(start + i) / kRate;
            const float value =
                static_cast<float>((0.2 + 0.1 * std::sin(t * 0.01)) * std::sin(2 * M_PI * 220 * t));
            chunk[2 * i] = value;
            chunk[2 * i + 1] = value;
        }
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size() * 4));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double seconds = minutes * 60;
    const auto root =
        std::filesystem::temp_directory_path() / ("zantoro-bench-playback-" + std::to_string(getpid()));
    std::filesystem::create_directories(root);
    const LibraryFolders folders = LibraryFolders::under(root);
    const Uuid id = Uuid::random();
    const auto generateStart = WallClock::now();
    std::filesystem::create_directories(folders.audioDirectory());
    writeLongSource(folders.audioDirectory() / (id.text() + "-source.float32.wav"), seconds);
    nlohmann::json track = {{"id", id.text()},
                            {"name", "Long Song"},
                            {"subtitle", "WAV"},
                            {"duration", seconds},
                            {"fileSize", "1.4 GB"},
                            {"fileTypeLabel", "WAV"},
                            {"hasMasteredAudio", false},
                            {"metrics",
                             {{"originalLufs", -18.0},
                              {"masteredLufs", -11.0},
                              {"truePeak", -1.0},
                              {"dynamicRange", 9.0},
                              {"stereoImage", 70},
                              {"clarityScore", 70}}},
                            {"options", {{"dynamics", "Balanced"}}},
                            {"waveformSeed", 7},
                            {"previewSource", "Original Track"},
                            {"sourceFilename", id.text() + "-source.float32.wav"}};
    std::filesystem::create_directories(folders.libraryDirectory());
    std::ofstream(folders.libraryDirectory() / "library.json")
        << nlohmann::json{{"tracks", {track}}, {"selectedTrackID", id.text()}}.dump();
    std::printf("stored %.0f min of 48 kHz stereo float32 (%.0f MB) in %.1f s\n", minutes,
                static_cast<double>(std::filesystem::file_size(folders.audioDirectory() /
                                                               (id.text() + "-source.float32.wav"))) /
                    1e6,
                millisecondsSince(generateStart) / 1000);

    ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
    setAppSupportRootForTesting(root / "support");
    int status = 0;
    {
        EventLoop loop;
        ThreadWorkerPool pool(2, 1);
        Runtime runtime{loop, loop, pool, SteadyClock::shared()};
        SettingsStore settings(root / "settings.json");
        NullAudioOutputDevice* device = nullptr;
        AudioPreviewEngine player(
            [&device] {
                NullAudioOutputDevice::Options options;
                options.mode = NullAudioOutputDevice::Mode::threaded;
                options.blockSize = 512;
                options.pacedToSampleRate = true;
                options.capturesOutput = true;
                auto made = std::make_unique<NullAudioOutputDevice>(options);
                device = made.get();
                return made;
            },
            loop, SteadyClock::shared(), settings, [](std::string_view) {});
        struct NoService final : MasteringService {
            std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions,
                                                   PremiumFinishingPack, MasteringProgressCallback) override {
                std::promise<MasterRenderResult> promise;
                promise.set_exception(std::make_exception_ptr(Error("Bench", 1, "no mastering here")));
                return promise.get_future();
            }
        } service;
        const double beforeStudio = residentMegabytes();

        // Play pressed the moment the studio is up: nothing of the song is in memory yet.
        auto vm = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{runtime, service, player, settings, folders, [](std::string_view line) {
                                   std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
                               }});
        auto audible = [&] {
            if (!device) return false;
            const auto captured = device->captured();
            device->clearCaptured();
            for (const auto& channel : captured)
                for (float sample : channel)
                    if (std::abs(sample) > 1e-4f) return true;
            return false;
        };
        const auto playStart = WallClock::now();
        const PlaybackPreparationResult prepared = vm->prepareSelectedTrackForPlayback();
        if (prepared == PlaybackPreparationResult::ready) {
            player.playbackState().setTransientMute(false);
            player.play();
        }
        const bool sounded = loop.runUntil(audible, std::chrono::seconds(30));
        const double toSound = millisecondsSince(playStart);
        std::printf("play -> first audible block: %.1f ms (goal under 150 ms)%s\n", toSound,
                    sounded ? "" : "  [never sounded]");
        if (!sounded) status = 1;

        loop.runFor(std::chrono::seconds(2));
        const double idlePlaying = residentMegabytes();

        // Seek to the middle while playing: audio from there once its window is in.
        const double middle = seconds / 2;
        const auto seekStart = WallClock::now();
        vm->seekPlayback(middle);
        device->clearCaptured();
        const bool arrived = loop.runUntil(
            [&] {
                const auto snapshot = player.playbackState().playbackSnapshot();
                return snapshot.loadedStart <= middle && snapshot.position >= middle &&
                       snapshot.position < middle + 1 && player.isPlaying() && audible();
            },
            std::chrono::seconds(30));
        std::printf("seek to the middle (%.0f s) -> audio there: %.1f ms (goal under 150 ms)%s\n", middle,
                    millisecondsSince(seekStart), arrived ? "" : "  [never arrived]");
        if (!arrived) status = 1;

        // Play on across a window boundary (the streaming read), then measure.
        double peak = residentMegabytes();
        const auto playOn = WallClock::now();
        while (millisecondsSince(playOn) < 14000) {
            loop.runFor(std::chrono::milliseconds(250));
            device->clearCaptured();  // the capture is the bench's, not the studio's
            peak = std::max(peak, residentMegabytes());
        }
        const auto snapshot = player.playbackState().playbackSnapshot();
        std::printf("played on to %.1f s (window %.1f-%.1f s)\n", snapshot.position, snapshot.loadedStart,
                    snapshot.loadedEnd);
        std::printf(
            "resident memory: %.1f MB before the studio, %.1f MB playing from the start, "
            "peak %.1f MB playing after the seek: %.1f MB above the studio before any audio "
            "(goal under 100 MB)\n",
            beforeStudio, idlePlaying, peak, peak - beforeStudio);
        vm.reset();
        pool.waitForIdle();
        loop.runReady();
    }
    setAppSupportRootForTesting(std::nullopt);
    ResourceBundle::setMainForTesting(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
