// Render figures of the mastering engine on real music (Debian's singularity-music) and on generated signals:
// per file the integrated loudness error against the target, the true peak against the ceiling (FFmpeg's
// ebur128 with true peak, as a delivery check would read it), the number of final passes, and the render
// speed as a multiple of real time.
//
//   bench_engine_render [--tracks N] [--version balanced|open|punchy|dense] [--loudness L] [--true-peak T]
//                       [music folder]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "audio/ffmpeg_runner.h"
#include "audio/float32_audio_clip.h"
#include "engine/final_pass.h"
#include "engine/render_driver.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/atomic_file.h"
#include "platform/number_format.h"
#include "platform/resource_bundle.h"
#include "platform/uuid.h"

using namespace zantoro;

namespace {

Ebur128Summary measure(const Float32AudioClip& clip, const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "measure.wav";
    const WavImage image = clip.canonicalFloat32WavData();
    writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    const FFmpegOutput output =
        runFFmpeg("/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-nostdin", "-i", file.string(), "-af",
                                      "ebur128=peak=true:framelog=verbose", "-f", "null", "-"});
    std::filesystem::remove(file);
    return parseEbur128Summary(output.standardError);
}

// Pink-ish noise, kick, hat and tones; optionally hard-clipped.
Float32AudioClipPtr generated(double rate, double seconds, bool clipped, bool sine) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<std::vector<float>> data(2, std::vector<float>(frames));
    for (int c = 0; c < 2; ++c) {
        std::mt19937 random(11 + c);
        std::uniform_real_distribution<double> white(-1, 1);
        double b0 = 0, b1 = 0, b2 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double t = i / rate;
            if (sine) {
                data[c][i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000 * t));
                continue;
            }
            const double w = white(random);
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            const double pink = (b0 + b1 + b2 + w * 0.1848) * 0.05;
            const double beat = std::fmod(t, 0.5);
            const double kick =
                std::sin(2 * M_PI * (50 + 60 * std::exp(-beat * 30)) * beat) * std::exp(-beat * 9);
            const double hat = white(random) * std::exp(-std::fmod(t + 0.25, 0.5) * 60) * 0.25;
            double s = 0.25 * pink + 0.5 * kick + hat + 0.1 * std::sin(2 * M_PI * 220 * t);
            if (clipped) s = std::clamp(s * 4.0, -0.99, 0.99);
            data[c][i] = static_cast<float>(s);
        }
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, data), "wav");
}

struct Item {
    std::string name;
    std::function<Float32AudioClipPtr()> load;
};

}  // namespace

int main(int argc, char** argv) {
    int trackLimit = 6;
    bool verbose = false;
    DynamicsStyle version = DynamicsStyle::moreDynamic;
    MasteringOptions options;
    std::filesystem::path musicFolder = "/usr/share/games/singularity/music";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--tracks" && i + 1 < argc) {
            trackLimit = std::atoi(argv[++i]);
        } else if (arg == "--loudness" && i + 1 < argc) {
            options.loudness = parseDouble(argv[++i]).value_or(options.loudness);
        } else if (arg == "--true-peak" && i + 1 < argc) {
            options.truePeakDbTP = parseDouble(argv[++i]).value_or(options.truePeakDbTP);
        } else if (arg == "--version" && i + 1 < argc) {
            const std::string v = argv[++i];
            version = v == "open"     ? DynamicsStyle::neutral
                      : v == "punchy" ? DynamicsStyle::punchier
                      : v == "dense"  ? DynamicsStyle::denser
                                      : DynamicsStyle::moreDynamic;
        } else {
            musicFolder = arg;
        }
    }
    options.dynamics = version;
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("zantoro-bench-" + Uuid::random().text());
    std::filesystem::create_directories(scratch);
    setAppSupportRootForTesting(scratch / "support");
    const std::filesystem::path resources = std::filesystem::path(ZANTORO_TEST_RESOURCES);
    const PremiumFinishingPack pack =
        loadFinishingPack(version, ResourceBundle(resources.parent_path(), resources));

    std::vector<Item> items;
    std::vector<std::filesystem::path> tracks;
    if (std::filesystem::is_directory(musicFolder)) {
        for (const auto& entry : std::filesystem::directory_iterator(musicFolder))
            tracks.push_back(entry.path());
    }
    std::sort(tracks.begin(), tracks.end());
    if (static_cast<int>(tracks.size()) > trackLimit) tracks.resize(trackLimit);
    for (const auto& track : tracks) {
        items.push_back({track.filename().string(),
                         [track] { return Float32AudioClip::decodeImportedAudio(track, track); }});
    }
    items.push_back({"generated music 44.1k 60s", [] { return generated(44100, 60, false, false); }});
    items.push_back({"generated music 96k 30s", [] { return generated(96000, 30, false, false); }});
    items.push_back({"generated clipped 48k 30s", [] { return generated(48000, 30, true, false); }});
    items.push_back({"generated sine 48k 30s", [] { return generated(48000, 30, false, true); }});

    std::printf("target %.1f LUFS, ceiling %.2f dBTP, version pack %s\n",
                engineLoudnessTarget(options.loudness), normalizedTruePeak(options.truePeakDbTP),
                pack.packId.c_str());
    // "ceil" is the ceiling the engine applied: the guardrails lower it for lossy and damaged sources.
    std::printf("%-34s %7s %6s %8s %8s %8s %6s %7s %7s %8s\n", "file", "dur s", "rate", "I", "I err", "TP",
                "ceil", "TP-ceil", "passes", "x real");
    double worstError = 0, worstOver = -100, totalAudio = 0, totalTime = 0;
    for (const Item& item : items) {
        Float32AudioClipPtr source;
        try {
            source = item.load();
        } catch (const std::exception& e) {
            std::printf("%-34s load failed: %s\n", item.name.c_str(), e.what());
            continue;
        }
        RenderDiagnostics diag;
        RenderHooks hooks;
        hooks.diagnostics = &diag;
        const auto start = std::chrono::steady_clock::now();
        Float32AudioClipPtr master;
        try {
            master = renderMaster(source, options, pack, {}, hooks);
        } catch (const std::exception& e) {
            std::printf("%-34s render failed: %s\n", item.name.c_str(), e.what());
            continue;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Ebur128Summary m = measure(*master, scratch);
        const double error = m.integratedLufs - diag.targetLufs;
        const double over = m.truePeakDbtp - diag.ceilingDbtp;
        worstError = std::max(worstError, std::abs(error));
        worstOver = std::max(worstOver, over);
        totalAudio += source->duration();
        totalTime += seconds;
        std::printf("%-34s %7.1f %6d %8.2f %+8.2f %8.1f %6.2f %+7.1f %7d %8.2f\n",
                    item.name.substr(0, 34).c_str(), source->duration(), diag.sourceRate, m.integratedLufs,
                    error, m.truePeakDbtp, diag.ceilingDbtp, over, diag.finalPasses,
                    source->duration() / seconds);
        if (verbose) {
            std::printf(
                "    input gain %.2f, headroom %.1f, body I %.2f TP %.2f, limiter ceiling %.2f, taming %d, "
                "declipped %d\n",
                diag.inputGainDb, diag.headroomDb, diag.bodyIntegratedLufs, diag.bodyTruePeakDbtp,
                diag.renderTruePeakDbtp, diag.tamingPass ? 1 : 0, diag.declipped ? 1 : 0);
            std::printf("    seconds:");
            for (const auto& [stage, secs] : diag.stageSeconds) std::printf(" %s %.1f;", stage.c_str(), secs);
            std::printf("\n");
            for (const Ebur128Summary& a : diag.finalAttempts) {
                std::printf("    final attempt: I %.1f TP %.1f\n", a.integratedLufs, a.truePeakDbtp);
            }
        }
        std::fflush(stdout);
    }
    std::printf("worst |I error| %.2f LU, worst TP - ceiling %+.1f dB, overall %.2fx real time\n", worstError,
                worstOver, totalTime > 0 ? totalAudio / totalTime : 0.0);
    setAppSupportRootForTesting(std::nullopt);
    std::filesystem::remove_all(scratch);
    return 0;
}
