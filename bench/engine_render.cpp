// Render figures of the mastering engine on real music (Debian's singularity-music) and on generated signals:
// per file the integrated loudness error against the target and the true peak against the ceiling, read
// both by FFmpeg's ebur128 (as a delivery check would read it, one decimal) and by libebur128 (two decimals),
// the number of final passes, the render speed as a multiple of real time and the time of each stage.
//
//   bench_engine_render [--tracks N] [--version balanced|open|punchy|dense] [--loudness L] [--true-peak T]
//                       [--keep DIR] [--verbose] [--generated-only] [--songs-only] [--one-run]
//                       [--clipped-songs N] [--clipped-only] [--loudnorm] [--graphs] [--taming-pass]
//                       [--clip-depths D,...] [--only NAME]... [music folder]
// --clipped-songs N: the first N songs also pushed 12 dB into a hard clip (default 1); --clipped-only renders
// just those and the generated clip (the declipper's figures). --clip-depths 6,12,18,24 pushes them by each
// of these dB instead. --only NAME (repeatable) keeps the items whose name contains NAME.
// --one-run renders the body and the taming pass each in one tool run (the pipelined runs' reference).
// --taming-pass never renders the body tamed at once: a body that needs taming takes a pass of its own (the
// reference the tamed body must match, and its cost).
// --loudnorm also runs FFmpeg's two-pass loudnorm (measure, then apply linearly) on the same source in the
// same run, and prints its speed, what libebur128 reads of its output and the engine's speed against it
// ("vs ln": above 1, the engine is faster), so that the comparison is made side by side every time.
// --graphs prints the body, taming and final graphs as run.
// Speed figures as on the 2-core CI machines: taskset -c 0,1 bench_engine_render ...

#include <sys/resource.h>

#include <algorithm>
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
#include "engine/loudness_report.h"
#include "engine/render_driver.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/atomic_file.h"
#include "platform/number_format.h"
#include "platform/resource_bundle.h"
#include "platform/uuid.h"
#include "support/generated_music.h"
#include "support/libebur128_reading.h"
#include "support/master_offset.h"

using namespace zantoro;
using bench::worstOffsetDbfs;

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

using Reading = bench::Libebur128Reading;
using bench::libebur128Reading;

// Samples at full scale (|x| >= 0.999) over all channels.
[[maybe_unused]] int64_t clippedSamples(const PcmBuffer& buffer) {
    int64_t count = 0;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c)
        for (uint32_t i = 0; i < buffer.frameLength(); ++i) count += std::abs(buffer.sample(c, i)) >= 0.999f;
    return count;
}

Float32AudioClipPtr generatedWithOffset(double rate, double seconds) {
    return Float32AudioClip::fromBuffer(
        *PcmBuffer::fromChannels(rate, bench::generatedMusicWithOffsetChannels(rate, seconds)), "wav");
}

// Pink-ish noise, kick, hat and tones, optionally pushed 12 dB into a hard clip; or a plain 1 kHz sine.
Float32AudioClipPtr generated(double rate, double seconds, bool clipped, bool sine) {
    std::vector<std::vector<float>> data;
    if (sine) {
        data.assign(2, std::vector<float>(static_cast<size_t>(rate * seconds)));
        for (auto& channel : data)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * 1000 * (i / rate)));
    } else {
        data = bench::generatedMusicChannels(rate, seconds, {},
                                             clipped ? [](double s) { return std::clamp(s * 4.0, -1.0, 1.0); }
                                                     : std::function<double(double)>{});
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(rate, data), "wav");
}

// FFmpeg's loudnorm in two passes, as a user would run it for a target: the first measures, the second
// applies the measured values (linear where loudnorm can), written as float at the source's rate. Times
// both runs over a float WAV of the source, the file the engine starts from.
struct LoudnormRun {
    double seconds = NAN;
    double cpuSeconds = NAN;  // its two runs' CPU time (user and system)
    Reading reading;
};

// CPU time of this process's finished children, seconds.
double childCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

LoudnormRun twoPassLoudnorm(const Float32AudioClip& source, double targetLufs, double truePeakDbtp,
                            const std::filesystem::path& folder) {
    const std::filesystem::path in = folder / "loudnorm.source.wav", out = folder / "loudnorm.master.wav";
    const WavImage image = source.canonicalFloat32WavData();
    writeFileAtomically(in, std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    const std::string base =
        "loudnorm=I=" + formatFixed(targetLufs, 1) + ":TP=" + formatFixed(truePeakDbtp, 1) + ":LRA=11";
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = childCpuSeconds();
    const FFmpegOutput first =
        runFFmpeg("/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-nostdin", "-i", in.string(), "-af",
                                      base + ":print_format=json", "-f", "null", "-"});
    const LoudnormReport m = parseLoudnormJSON(first.standardError + "\n" + first.standardOutput);
    const std::string second = base + ":measured_I=" + formatFixed(loudnormDouble(m, "input_i"), 2) +
                               ":measured_TP=" + formatFixed(loudnormDouble(m, "input_tp"), 2) +
                               ":measured_LRA=" + formatFixed(loudnormDouble(m, "input_lra"), 2) +
                               ":measured_thresh=" + formatFixed(loudnormDouble(m, "input_thresh"), 2) +
                               ":offset=" + formatFixed(loudnormDouble(m, "target_offset"), 2) +
                               ":linear=true";
    runFFmpeg("/usr/bin/ffmpeg",
              {"-hide_banner", "-nostats", "-nostdin", "-y", "-i", in.string(), "-af", second, "-ar",
               std::to_string(static_cast<int>(source.pcmBuffer().sampleRate())), "-c:a", "pcm_f32le",
               out.string()});
    LoudnormRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuSeconds = childCpuSeconds() - cpuStart;
    run.reading = libebur128Reading(Float32AudioClip::loadFloat32Wav(out, "wav", false)->pcmBuffer());
    std::filesystem::remove(in);
    std::filesystem::remove(out);
    return run;
}

struct Item {
    std::string name;
    std::function<Float32AudioClipPtr()> load;
};

}  // namespace

int main(int argc, char** argv) {
    int trackLimit = 6;
    bool verbose = false;
    bool generatedOnly = false;
    bool songsOnly = false;
    bool oneRun = false;
    bool tamingPass = false;
    bool clippedOnly = false;
    bool loudnorm = false;
    bool graphs = false;
    int clippedSongs = 1;
    std::vector<double> clipDepths = {12};
    std::vector<std::string> only;
    std::filesystem::path keep;
    DynamicsStyle version = DynamicsStyle::moreDynamic;
    MasteringOptions options;
    std::filesystem::path musicFolder = "/usr/share/games/singularity/music";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (arg == "--generated-only") {
            generatedOnly = true;
        } else if (arg == "--songs-only") {
            songsOnly = true;
        } else if (arg == "--clipped-only") {
            clippedOnly = true;
        } else if (arg == "--clipped-songs" && i + 1 < argc) {
            clippedSongs = std::atoi(argv[++i]);
        } else if (arg == "--clip-depths" && i + 1 < argc) {
            clipDepths.clear();
            std::string list = argv[++i];
            for (size_t at = 0; at <= list.size();) {
                const size_t comma = std::min(list.find(',', at), list.size());
                if (const auto depth = parseDouble(list.substr(at, comma - at))) clipDepths.push_back(*depth);
                at = comma + 1;
            }
        } else if (arg == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (arg == "--graphs") {
            graphs = true;
        } else if (arg == "--loudnorm") {
            loudnorm = true;
        } else if (arg == "--taming-pass") {
            tamingPass = true;
        } else if (arg == "--one-run") {
            oneRun = true;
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
    if (!generatedOnly && std::filesystem::is_directory(musicFolder)) {
        for (const auto& entry : std::filesystem::directory_iterator(musicFolder))
            tracks.push_back(entry.path());
    }
    std::sort(tracks.begin(), tracks.end());
    if (static_cast<int>(tracks.size()) > trackLimit) tracks.resize(trackLimit);
    for (const auto& track : tracks) {
        items.push_back({track.filename().string(),
                         [track] { return Float32AudioClip::decodeImportedAudio(track, track); }});
    }
    // Real songs pushed 12 dB (or each of the given depths) into a hard clip at full scale: the declipper's
    // load on real material.
    for (int k = 0; k < clippedSongs && k < static_cast<int>(tracks.size()); ++k)
        for (const double depth : clipDepths) {
            const std::filesystem::path track = tracks[k];
            const float gain = static_cast<float>(std::pow(10.0, depth / 20));
            items.push_back(
                {"clipped +" + formatFixed(depth, 0) + "dB " + track.stem().string(), [track, gain] {
                     const Float32AudioClipPtr clip = Float32AudioClip::decodeImportedAudio(track, track);
                     const PcmBuffer& pcm = clip->pcmBuffer();
                     std::vector<std::vector<float>> data(pcm.channelCount(),
                                                          std::vector<float>(pcm.frameLength()));
                     for (uint32_t c = 0; c < pcm.channelCount(); ++c)
                         for (uint32_t i = 0; i < pcm.frameLength(); ++i)
                             data[c][i] = std::clamp(gain * pcm.sample(c, i), -1.0f, 1.0f);
                     return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(pcm.sampleRate(), data),
                                                         "wav");
                 }});
        }
    // The same real song at 96 kHz (resampled by FFmpeg): the high-rate path on music, not a short signal.
    if (!tracks.empty()) {
        const std::filesystem::path track = tracks.front();
        const std::filesystem::path resampled = scratch / "song96k.wav";
        items.push_back(
            {"96k " + track.stem().string(), [track, resampled] {
                 runFFmpeg("/usr/bin/ffmpeg",
                           {"-hide_banner", "-nostats", "-nostdin", "-y", "-i", track.string(), "-af",
                            "aresample=96000:resampler=soxr", "-c:a", "pcm_f32le", resampled.string()});
                 Float32AudioClipPtr clip = Float32AudioClip::decodeImportedAudio(resampled, resampled);
                 std::filesystem::remove(resampled);
                 return clip;
             }});
    }
    items.push_back({"generated music 44.1k 60s", [] { return generated(44100, 60, false, false); }});
    items.push_back({"generated music 96k 30s", [] { return generated(96000, 30, false, false); }});
    items.push_back({"generated clipped 48k 30s", [] { return generated(48000, 30, true, false); }});
    items.push_back({"generated sine 48k 30s", [] { return generated(48000, 30, false, true); }});
    items.push_back({"generated offset 44.1k 60s", [] { return generatedWithOffset(44100, 60); }});

    if (songsOnly) items.resize(tracks.size());
    if (clippedOnly)
        std::erase_if(items, [](const Item& item) { return item.name.find("clipped") == std::string::npos; });
    if (!only.empty())
        std::erase_if(items, [&](const Item& item) {
            return std::none_of(only.begin(), only.end(), [&](const std::string& name) {
                return item.name.find(name) != std::string::npos;
            });
        });

    std::printf("target %.1f LUFS, ceiling %.2f dBTP, version pack %s\n",
                engineLoudnessTarget(options.loudness), normalizedTruePeak(options.truePeakDbTP),
                pack.packId.c_str());
    // "ceil" is the ceiling the engine applied: the guardrails lower it for lossy and damaged sources. "DC":
    // the larger of the master's channel means over the whole master, dBFS.
    // I/TP: FFmpeg's ebur128 (one decimal); "lib" columns: libebur128. "flag" 1: the engine reported the
    // target as out of reach within the ceiling. "clip b/a": samples at full scale before and after the
    // source repair (declipped sources only).
    std::printf("%-26s %6s %6s %6s %7s %7s %6s %7s %6s %7s %6s %5s %6s %7s %6s %s\n", "file", "dur s", "rate",
                "I", "I lib", "err lib", "TP", "TP lib", "ceil", "TP-ceil", "run rd", "flag", "DC", "x real",
                "x cpu", "stage seconds");
    double worstError = 0, worstOver = -100, totalAudio = 0, totalTime = 0, totalCpu = 0;
    std::vector<double> lnRatios;  // loudnorm's time over the engine's, per item
    for (const Item& item : items) {
        Float32AudioClipPtr source;
        try {
            source = item.load();
        } catch (const std::exception& e) {
            std::printf("%-26s load failed: %s\n", item.name.c_str(), e.what());
            continue;
        }
        RenderDiagnostics diag;
        RenderHooks hooks;
        hooks.diagnostics = &diag;
        hooks.countRepairedClipping = true;
        hooks.bodyInOneRun = oneRun;
        hooks.tameInBody = !tamingPass;
        const auto start = std::chrono::steady_clock::now();
        Float32AudioClipPtr master;
        try {
            master = renderMaster(source, options, pack, {}, hooks);
        } catch (const std::exception& e) {
            std::printf("%-26s render failed: %s\n", item.name.c_str(), e.what());
            continue;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Ebur128Summary m = measure(*master, scratch);
        const Reading lib = libebur128Reading(master->pcmBuffer());
        const double error = lib.integratedLufs - diag.targetLufs;
        const double over = lib.truePeakDbtp - diag.ceilingDbtp;
        if (!diag.targetOutOfReach) worstError = std::max(worstError, std::abs(error));
        worstOver = std::max(worstOver, std::max(over, m.truePeakDbtp - diag.ceilingDbtp));
        totalAudio += source->duration();
        totalTime += seconds;
        // Per stage: wall seconds / CPU seconds.
        std::string stages;
        double cpuTotal = 0;
        for (size_t k = 0; k < diag.stageSeconds.size(); ++k) {
            const auto& [stage, secs] = diag.stageSeconds[k];
            const double cpu = k < diag.stageCpuSeconds.size() ? diag.stageCpuSeconds[k].second : 0.0;
            cpuTotal += cpu;
            if (secs < 0.05 && cpu < 0.05) continue;
            char part[96];
            std::snprintf(part, sizeof part, "%s%.12s %.1f/%.1f", stages.empty() ? "" : ", ", stage.c_str(),
                          secs, cpu);
            stages += part;
        }
        totalCpu += cpuTotal;
        std::printf(
            "%-26s %6.1f %6d %6.1f %7.2f %+7.2f %6.1f %7.2f %6.2f %+7.2f %3d %2d %5d %6.1f %7.2f %6.2f %s\n",
            item.name.substr(0, 26).c_str(), source->duration(), diag.sourceRate, m.integratedLufs,
            lib.integratedLufs, error, m.truePeakDbtp, lib.truePeakDbtp, diag.ceilingDbtp, over,
            diag.finalPasses, diag.finalRounds, diag.targetOutOfReach ? 1 : 0,
            worstOffsetDbfs(master->pcmBuffer()), source->duration() / seconds, source->duration() / cpuTotal,
            stages.c_str());
        if (loudnorm) {
            const LoudnormRun ln =
                twoPassLoudnorm(*source, diag.targetLufs, normalizedTruePeak(options.truePeakDbTP), scratch);
            // Wall time on a shared machine moves with the load; CPU time much less.
            std::printf(
                "    loudnorm two-pass: %.1fx real time, %.1f CPU s, I lib %.2f (err %+.2f), TP lib %.2f; vs "
                "ln "
                "%.2f, CPU %.1f s, vs ln by CPU %.2f\n",
                source->duration() / ln.seconds, ln.cpuSeconds, ln.reading.integratedLufs,
                ln.reading.integratedLufs - diag.targetLufs, ln.reading.truePeakDbtp, ln.seconds / seconds,
                cpuTotal, ln.cpuSeconds / cpuTotal);
            lnRatios.push_back(ln.seconds / seconds);
        }
        if (!diag.declipReason.empty()) std::printf("    declip decision: %s\n", diag.declipReason.c_str());
        if (diag.declipped) {
            std::printf(
                "    declip: samples on the clip level %lld before, %lld after the repair (%.1f%% removed)\n",
                static_cast<long long>(diag.clippedSamplesBefore),
                static_cast<long long>(diag.clippedSamplesAfter),
                diag.clippedSamplesBefore > 0
                    ? 100.0 * (1.0 - static_cast<double>(diag.clippedSamplesAfter) /
                                         static_cast<double>(diag.clippedSamplesBefore))
                    : 0.0);
        }
        if (verbose) {
            std::printf(
                "    input gain %.2f, headroom %.1f, body I %.2f TP %.2f, limiter ceiling %.2f, tamed %d, "
                "taming pass %d, declipped %d, limiter estimate %.2f s\n",
                diag.inputGainDb, diag.headroomDb, diag.bodyIntegratedLufs, diag.bodyTruePeakDbtp,
                diag.renderTruePeakDbtp, diag.peaksTamed ? 1 : 0, diag.tamingPass ? 1 : 0,
                diag.declipped ? 1 : 0, diag.limiterEstimateSeconds);
            // The taming: the clipper guessed from the source and the one the body decided, with the
            // overshoots (dB over the limiter's ceiling at the target) each was read from.
            std::printf(
                "    clipper guessed drive %.3f (source overshoot %.2f), decided drive %.3f threshold %.4f "
                "output %.4f (body overshoot %.2f)\n",
                diag.guessedClipper.driveDb, diag.sourceOvershootDb, diag.decidedClipper.driveDb,
                diag.decidedClipper.threshold, diag.decidedClipper.outputGain, diag.bodyOvershootDb);
            if (std::isfinite(diag.untamedBodyIntegratedLufs))
                std::printf("    untamed body I %.2f TP %.2f (the taming decided on it)\n",
                            diag.untamedBodyIntegratedLufs, diag.untamedBodyTruePeakDbtp);
            for (size_t k = 0; k < diag.finalAttempts.size(); ++k) {
                const Ebur128Summary& a = diag.finalAttempts[k];
                std::printf("    final attempt: I %.2f TP %.2f", a.integratedLufs, a.truePeakDbtp);
                if (k < diag.finalSettings.size() && diag.finalSettings[k].limiterOn) {
                    // The limiter's drive, the loss it took (as the reading shows) and the loss expected.
                    const FinalPassSettings& s = diag.finalSettings[k];
                    std::printf(", gain %.2f limit %.2f drive %.2f, loss %.2f expected %.2f", s.gainDb,
                                s.limitDb, diag.bodyTruePeakDbtp + s.gainDb - s.limitDb,
                                diag.bodyIntegratedLufs + s.gainDb - a.integratedLufs,
                                k < diag.finalExpectedLossLu.size() ? diag.finalExpectedLossLu[k] : NAN);
                }
                std::printf("\n");
            }
            for (const std::string& note : diag.notes) std::printf("    note: %s\n", note.c_str());
        }
        if (graphs) {
            for (const std::string& g : diag.bodyGraphs) std::printf("    body graph: %s\n", g.c_str());
            for (const std::string& g : diag.finalGraphs) std::printf("    final graph: %s\n", g.c_str());
        }
        if (!keep.empty()) {
            std::filesystem::create_directories(keep);
            const WavImage image = master->canonicalFloat32WavData();
            writeFileAtomically(
                keep / (std::filesystem::path(item.name).stem().string() + "-" + pack.packId + ".wav"),
                std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
        }
        std::fflush(stdout);
    }
    std::printf(
        "worst |I error| %.2f LU (libebur128, reachable targets), worst TP - ceiling %+.2f dB, overall %.2fx "
        "real time (wall), %.2fx per CPU second\n",
        worstError, worstOver, totalTime > 0 ? totalAudio / totalTime : 0.0,
        totalCpu > 0 ? totalAudio / totalCpu : 0.0);
    if (!lnRatios.empty()) {
        std::printf("vs loudnorm two-pass (its time over the engine's):");
        for (double r : lnRatios) std::printf(" %.2f", r);
        std::printf(", lowest %.2f\n", *std::min_element(lnRatios.begin(), lnRatios.end()));
    }
    setAppSupportRootForTesting(std::nullopt);
    std::filesystem::remove_all(scratch);
    return 0;
}
