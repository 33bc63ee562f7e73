// What the final pass's limiter-loss estimate costs on real music (Debian's singularity-music): the time to
// read a song into the estimate, and the time of one drive's loss, with the losses it expects at a few
// drives. The render asks for about twenty drives before its first final pass. With --check, the final
// pass itself (FFmpeg's oversampled limiter) runs at those drives on the song, and its loss, read by the
// engine's meter, is printed beside the estimate's. "tone s": reading the limiter's tone prediction from the
// same song (its octave filters over every frame), which the final pass's planning reads beside the
// estimate.
//
//   bench_engine_limiter_estimate [--tracks N] [--check] [music folder]
// Speed figures as on the 2-core CI machines: taskset -c 0,1 bench_engine_limiter_estimate ...

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/ffmpeg_runner.h"
#include "audio/float32_audio_clip.h"
#include "engine/final_limiter_tone.h"
#include "engine/final_pass.h"
#include "engine/limiter_loudness.h"
#include "engine/master_meter.h"
#include "platform/atomic_file.h"
#include "platform/uuid.h"

using namespace zantoro;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int trackLimit = 4;
    bool check = false;
    std::filesystem::path musicFolder = "/usr/share/games/singularity/music";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--check")
            check = true;
        else if (arg == "--tracks" && i + 1 < argc)
            trackLimit = std::atoi(argv[++i]);
        else
            musicFolder = arg;
    }
    std::vector<std::filesystem::path> tracks;
    if (std::filesystem::is_directory(musicFolder))
        for (const auto& entry : std::filesystem::directory_iterator(musicFolder))
            if (entry.is_regular_file()) tracks.push_back(entry.path());
    std::sort(tracks.begin(), tracks.end());
    if (static_cast<int>(tracks.size()) > trackLimit) tracks.resize(trackLimit);
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("zantoro-bench-" + Uuid::random().text());
    std::filesystem::create_directories(scratch);
    const std::vector<double> drives = {2, 6, 10, 16};
    std::printf("%-26s %6s %9s %9s %7s   %s\n", "file", "dur s", "build s", "drive ms", "tone s",
                "loss LU expected (final pass) at drive 2/6/10/16 dB");
    for (const auto& track : tracks) {
        const Float32AudioClipPtr clip = Float32AudioClip::decodeImportedAudio(track, track);
        const PcmBuffer& pcm = clip->pcmBuffer();
        auto start = std::chrono::steady_clock::now();
        const LimiterLoudnessEstimate estimate(pcm, 0, pcm.frameLength(), 1, 40);
        const double build = secondsSince(start);
        start = std::chrono::steady_clock::now();
        constexpr int kDrives = 20;
        for (int k = 0; k < kDrives; ++k) (void)estimate.lossAt(0.5 + k);
        const double perDrive = secondsSince(start) / kDrives;
        start = std::chrono::steady_clock::now();
        const LimiterToneReading tone(pcm, 0, pcm.frameLength());
        const double toneSeconds = secondsSince(start);
        std::printf("%-26s %6.1f %9.3f %9.2f %7.3f  ", track.filename().string().substr(0, 26).c_str(),
                    clip->duration(), build, 1000 * perDrive, toneSeconds);
        std::filesystem::path body;
        Ebur128Summary unlimited{};
        if (check) {
            body = scratch / "body.wav";
            const WavImage image = clip->canonicalFloat32WavData();
            writeFileAtomically(
                body, std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
            unlimited = measureLoudness(pcm, 0, pcm.frameLength());
        }
        for (double drive : drives) {
            std::printf(" %.2f", estimate.lossAt(drive));
            if (check) {
                FinalPassLayout layout;
                layout.renderRate = layout.outputRate = static_cast<int>(pcm.sampleRate());
                layout.renderFrames = layout.outputFrames = pcm.frameLength();
                layout.attackMs = 1;
                layout.releaseMs = 40;
                const FinalPassSettings settings{drive - unlimited.truePeakDbtp - 1.06, true, -1.06};
                const std::filesystem::path master = scratch / "master.wav";
                runFFmpeg("/usr/bin/ffmpeg",
                          finalPassArguments(body, finalPassGraph(layout, settings), master,
                                             needsSecondTruePeakOpinion(layout.outputRate)));
                const Float32AudioClipPtr written = Float32AudioClip::loadFloat32Wav(master, "wav", false);
                const Ebur128Summary r =
                    measureLoudness(written->pcmBuffer(), 0, written->pcmBuffer().frameLength());
                std::printf(" (%.2f, TP-limit %+.2f)",
                            unlimited.integratedLufs + settings.gainDb - r.integratedLufs,
                            r.truePeakDbtp - settings.limitDb);
            }
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
