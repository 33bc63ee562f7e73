// Cost and quality of the source repair's declipper. Unclipped material (generated music and slices of real
// songs) is pushed 3, 6 and 12 dB into a hard clip at full scale, repaired by the engine's channel graphs
// (trim, one channel, adeclip) with the given declipper settings, and compared with the unclipped original:
//   s/ch    seconds per channel run (both channels run side by side, as the engine runs them)
//   cpu/ch  CPU seconds per channel (user + system of the tool runs; steadier than wall time when busy)
//   x rt    seconds of audio per wall second of the two runs
//   rem %   clip-level samples (|x| >= 0.999) of the clipped input no longer on the clip level afterwards
//   clip dB SNR inside the clipped runs: original power over the error power there (the unrepaired clip's own
//           figure is printed as "raw")
//   out dB  SNR outside the clipped runs (what the declipper changed where it had nothing to repair)
//   all dB  SNR over the whole signal
//   over dB largest repaired peak minus the original's (the unclipped) peak: > 0 overshoots the original
//   ideal % what a perfect repair would score in "rem %": the clip-level samples whose unclipped original
//           lies off the clip level (an original within 0.1 % of it stays there when repaired exactly)
//   off %   of the clip-level samples whose original lies off the clip level, the share the repair took off
//           it: "rem %" without the samples a perfect repair leaves where they are (100 when perfect)
//
//   bench_engine_declip [--settings w/o/a/t[/m]]... [--engine] [--native] [--depths 3,6,12] [--seconds S]
//   [--songs N]
//                       [--segments K] [--repeat N] [--where] [--generated-only] [--only NAME] [music folder]
// --settings: adeclip window (ms), overlap (%), order (% of window), threshold, method (a add, s save);
//             several may be given; default: the pack's settings.
// --engine:   the settings the engine's FFmpeg declipper picks for each input (from its clip fraction), as a
//             row of its own.
// --native:   the engine's own declipper (what renders use), as a row of its own; cpu/ch is then its
//             process CPU time. --native-order N: with a model of order N instead of the rate's.
// --only:     only the inputs whose name contains NAME (e.g. "x4").
// --where:    after each row, where the repair put the clip-level samples by the length of their runs.
// --repeat:   run each repair N times and keep the one of least CPU time (on a busy machine).
// --segments: cut each channel into K overlapping pieces, repaired by 2 concurrent runs (default 1: off).
// The unclipped "x4" item is the render benchmark's generated clip (30 s, multiplied by 4, hard clipped).
// Speed as on the 2-core CI machines: taskset -c 0,1 bench_engine_declip ...

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "audio/ffmpeg_runner.h"
#include "audio/float32_audio_clip.h"
#include "engine/analysis/declipper.h"
#include "engine/analysis/source_inspection.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/render_commands.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/atomic_file.h"
#include "platform/number_format.h"
#include "platform/resource_bundle.h"
#include "platform/uuid.h"
#include "support/generated_music.h"

using namespace zantoro;

namespace {

using Channels = std::vector<std::vector<float>>;

// The render benchmark's generator, unclipped.
Channels generatedMusic(double rate, double seconds) {
    return bench::generatedMusicChannels(rate, seconds);
}

double peakOf(const Channels& data) {
    double peak = 0;
    for (const auto& channel : data)
        for (float x : channel) peak = std::max(peak, static_cast<double>(std::abs(x)));
    return peak;
}

Channels scaled(const Channels& data, double gain) {
    Channels out = data;
    for (auto& channel : out)
        for (float& x : channel) x = static_cast<float>(x * gain);
    return out;
}

Channels hardClipped(const Channels& data) {
    Channels out = data;
    for (auto& channel : out)
        for (float& x : channel) x = std::clamp(x, -1.0f, 1.0f);
    return out;
}

struct Material {
    std::string name;
    double rate = 48000;
    Channels original;  // unclipped, may exceed full scale
    Channels clipped;   // hard clipped at full scale
};

struct Settings {
    std::string label;
    std::string declip;  // the adeclip filter text, or empty for the engine's choice
};

std::string adeclipText(const std::string& spec) {
    std::vector<std::string> parts;
    std::stringstream in(spec);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    static const char* names[] = {"w", "o", "a", "t", "m"};
    std::string text = "adeclip=";
    for (size_t i = 0; i < parts.size() && i < 5; ++i)
        text += std::string(i ? ":" : "") + names[i] + "=" + parts[i];
    return text;
}

// The engine's channel graph with its adeclip filter replaced by `declip` (when given), optionally cut to
// the frames [from, to) before the declipper.
std::string channelGraph(int channel, const PremiumFinishingPack& pack, double clippedFraction,
                         const std::string& declip, int64_t from, int64_t to) {
    std::string graph =
        buildChannelDeclipGraph(channel, pack.sourceStage.clippedPreTrimDb, clippedFraction, pack);
    const size_t at = graph.find("adeclip=");
    if (at == std::string::npos) return graph;
    const size_t end = graph.find('[', at);
    std::string filter = declip.empty() ? graph.substr(at, end - at) : declip;
    if (to > from)
        filter = "atrim=start_sample=" + std::to_string(from) + ":end_sample=" + std::to_string(to) +
                 ",asetpts=N/SR/TB," + filter;
    return graph.substr(0, at) + filter + graph.substr(end);
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double childCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

struct RunResult {
    double wallSeconds = 0;
    double cpuSeconds = 0;  // of all the runs
    double channelSeconds[2] = {0, 0};
    Channels repaired;
};

std::vector<float> readMono(const std::filesystem::path& file) {
    const Float32AudioClipPtr clip = Float32AudioClip::loadFloat32Wav(file, "wav", false);
    const PcmBuffer& pcm = clip->pcmBuffer();
    std::vector<float> out(pcm.frameLength());
    for (uint32_t i = 0; i < pcm.frameLength(); ++i) out[i] = pcm.sample(0, i);
    return out;
}

RunResult repair(const std::filesystem::path& source, size_t frames, const PremiumFinishingPack& pack,
                 double clippedFraction, const std::string& declip, int segments,
                 const std::filesystem::path& folder) {
    RunResult result;
    result.repaired.assign(2, std::vector<float>(frames, 0.0f));
    struct Job {
        int channel;
        int64_t from, to, keepFrom, keepTo;
    };
    std::vector<Job> jobs;
    const int64_t length = static_cast<int64_t>(frames);
    const int64_t overlap = 24000;  // 0.5 s at 48 kHz on each side of a piece
    for (int c = 0; c < 2; ++c) {
        if (segments <= 1) {
            jobs.push_back({c, 0, 0, 0, length});
            continue;
        }
        for (int k = 0; k < segments; ++k) {
            const int64_t a = length * k / segments, b = length * (k + 1) / segments;
            jobs.push_back({c, std::max<int64_t>(0, a - overlap), std::min(length, b + overlap), a, b});
        }
    }
    // Interleave so the two concurrent workers start with the two channels.
    std::vector<Job> order;
    const size_t perChannel = jobs.size() / 2;
    for (size_t k = 0; k < perChannel; ++k) {
        order.push_back(jobs[k]);
        order.push_back(jobs[perChannel + k]);
    }
    std::atomic<size_t> next{0};
    std::vector<double> seconds(order.size());
    auto worker = [&] {
        for (size_t k; (k = next.fetch_add(1)) < order.size();) {
            const Job& job = order[k];
            const std::filesystem::path out = folder / ("piece" + std::to_string(k) + ".wav");
            const auto start = std::chrono::steady_clock::now();
            runFFmpeg(
                "/usr/bin/ffmpeg",
                channelDeclipArguments(
                    source, channelGraph(job.channel, pack, clippedFraction, declip, job.from, job.to), out));
            seconds[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const std::vector<float> piece = readMono(out);
            std::filesystem::remove(out);
            for (int64_t i = job.keepFrom; i < job.keepTo; ++i) {
                const int64_t at = i - job.from;
                if (at >= 0 && at < static_cast<int64_t>(piece.size()))
                    result.repaired[job.channel][i] = piece[at];
            }
        }
    };
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = childCpuSeconds();
    auto second = std::async(std::launch::async, worker);
    worker();
    second.get();
    result.cpuSeconds = childCpuSeconds() - cpuStart;
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (size_t k = 0; k < order.size(); ++k) result.channelSeconds[order[k].channel] += seconds[k];
    return result;
}

// The engine's own declipper, one thread per channel as the render runs it.
RunResult repairNatively(const Material& m, double trimGain, int order) {
    RunResult result;
    result.repaired.resize(2);
    DeclipSettings settings = declipSettingsForRate(m.rate);
    if (order > 0) settings.order = order;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    auto channel = [&](int c) {
        const auto begin = std::chrono::steady_clock::now();
        result.repaired[c] = declipChannel(m.clipped[c], settings, static_cast<float>(trimGain)).samples;
        result.channelSeconds[c] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    auto right = std::async(std::launch::async, channel, 1);
    channel(0);
    right.get();
    result.cpuSeconds = processCpuSeconds() - cpuStart;
    result.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

struct Quality {
    int64_t before = 0, after = 0, trulyOnLevel = 0, leftOnLevel = 0;
    double clipSnrDb = 0, rawClipSnrDb = 0, allSnrDb = 0, outSnrDb = 0, overshootDb = 0;
};

Quality judge(const Material& m, const Channels& repaired, double trimGain) {
    Quality q;
    double clipSignal = 0, clipError = 0, rawClipError = 0, signal = 0, error = 0, repairedPeak = 0;
    double outSignal = 0, outError = 0;
    const double originalPeak = peakOf(m.original) * trimGain;
    const double level = trimGain;
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < m.original[c].size(); ++i) {
            const double ref = m.original[c][i] * trimGain;
            const double clip = m.clipped[c][i] * trimGain;
            const double rep = repaired[c][i];
            const double e = (ref - rep) * (ref - rep);
            signal += ref * ref;
            error += e;
            repairedPeak = std::max(repairedPeak, std::abs(rep));
            if (std::abs(m.clipped[c][i]) >= 0.999f) {
                ++q.before;
                clipSignal += ref * ref;
                clipError += e;
                rawClipError += (ref - clip) * (ref - clip);
                const bool refOnLevel = std::abs(std::abs(ref) - level) <= 0.001 * level;
                q.trulyOnLevel += refOnLevel;
                q.leftOnLevel += !refOnLevel && std::abs(std::abs(rep) - level) <= 0.001 * level;
            } else {
                outSignal += ref * ref;
                outError += e;
            }
            q.after += std::abs(std::abs(rep) - level) <= 0.001 * level;
        }
    }
    auto db = [](double a, double b) { return 10 * std::log10(std::max(a, 1e-30) / std::max(b, 1e-30)); };
    q.clipSnrDb = db(clipSignal, clipError);
    q.rawClipSnrDb = db(clipSignal, rawClipError);
    q.allSnrDb = db(signal, error);
    q.outSnrDb = db(outSignal, outError);
    q.overshootDb = 20 * std::log10(std::max(repairedPeak, 1e-9) / originalPeak);
    return q;
}

// Where the repair put the clip-level samples whose original lies off the level, by the length of their run
// (samples on the same side in a row): inside the level (nearer zero than it), on it (within 0.1 %), or
// past it; how many of those left on it are a run's first or last sample, and how many the declipper held
// on its bound just past the level (where its fit dipped inside: a plateau again, a little higher).
void printWhere(const Material& m, const Channels& repaired, double trimGain) {
    const char* classes[] = {"1", "2", "3-4", "5-10", "11-50", ">50"};
    auto classOf = [](size_t length) {
        return length == 1 ? 0 : length == 2 ? 1 : length <= 4 ? 2 : length <= 10 ? 3 : length <= 50 ? 4 : 5;
    };
    int64_t counts[6][3] = {}, onAtEdge = 0, held = 0, all = 0;
    const double level = trimGain;
    const double bound = DeclipSettings{}.pastLevel;
    for (size_t c = 0; c < 2; ++c) {
        const std::vector<float>& x = m.clipped[c];
        auto sameRun = [&](size_t i, size_t j) {
            return std::abs(x[j]) >= 0.999f && (x[j] > 0) == (x[i] > 0);
        };
        for (size_t i = 0; i < x.size(); ++i) {
            if (std::abs(x[i]) < 0.999f) continue;
            const double ref = m.original[c][i] * trimGain;
            if (std::abs(std::abs(ref) - level) <= 0.001 * level) continue;
            size_t first = i, last = i;
            while (first > 0 && sameRun(i, first - 1)) --first;
            while (last + 1 < x.size() && sameRun(i, last + 1)) ++last;
            const double past = (x[i] > 0 ? 1 : -1) * repaired[c][i] / level - 1;
            const int where = past < -0.001 ? 0 : past <= 0.001 ? 1 : 2;
            ++counts[classOf(last - first + 1)][where];
            onAtEdge += where == 1 && (i == first || i == last);
            held += std::abs(past - bound) < 1e-5;
            ++all;
        }
    }
    std::printf("  %-8s %9s %9s %9s\n", "run", "inside", "on", "past");
    for (int k = 0; k < 6; ++k)
        std::printf("  %-8s %9lld %9lld %9lld\n", classes[k], static_cast<long long>(counts[k][0]),
                    static_cast<long long>(counts[k][1]), static_cast<long long>(counts[k][2]));
    std::printf("  left on the level at a run's first or last sample: %lld\n",
                static_cast<long long>(onAtEdge));
    std::printf("  held on the bound %.1f %% past the level: %lld (%.1f %%)\n", 100 * bound,
                static_cast<long long>(held), all > 0 ? 100.0 * static_cast<double>(held) / all : 0.0);
}

// The clip fraction as the inspection reads it (at 24 kHz, either channel at the clipped-peak level); here
// from the source rate, which differs from the engine's reading by the resampling only.
double clippedFraction(const Channels& clipped, const PremiumFinishingPack& pack) {
    const double level = std::pow(10.0, pack.sourceStage.clippedPeakDbfs / 20.0);
    size_t count = 0;
    for (size_t i = 0; i < clipped[0].size(); ++i)
        count += std::max(std::abs(clipped[0][i]), std::abs(clipped[1][i])) >= level;
    return static_cast<double>(count) / static_cast<double>(std::max<size_t>(1, clipped[0].size()));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Settings> settings;
    std::vector<double> depths = {3, 6, 12};
    double seconds = 10;
    int songs = 2;
    int segments = 1;
    int repeat = 1;
    bool where = false;
    bool engine = false;
    bool native = false;
    int nativeOrder = 0;
    bool generatedOnly = false;
    std::string only;
    std::filesystem::path musicFolder = "/usr/share/games/singularity/music";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--settings" && i + 1 < argc) {
            const std::string spec = argv[++i];
            settings.push_back({spec, adeclipText(spec)});
        } else if (arg == "--engine") {
            engine = true;
        } else if (arg == "--native") {
            native = true;
        } else if (arg == "--native-order" && i + 1 < argc) {
            native = true;
            nativeOrder = std::atoi(argv[++i]);
        } else if (arg == "--depths" && i + 1 < argc) {
            depths.clear();
            std::stringstream in(argv[++i]);
            for (std::string part; std::getline(in, part, ',');) depths.push_back(std::atof(part.c_str()));
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--songs" && i + 1 < argc) {
            songs = std::atoi(argv[++i]);
        } else if (arg == "--segments" && i + 1 < argc) {
            segments = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--where") {
            where = true;
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (arg == "--generated-only") {
            generatedOnly = true;
        } else {
            musicFolder = arg;
        }
    }
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("zantoro-declip-" + Uuid::random().text());
    std::filesystem::create_directories(scratch);
    setAppSupportRootForTesting(scratch / "support");
    const std::filesystem::path resources = std::filesystem::path(ZANTORO_TEST_RESOURCES);
    const PremiumFinishingPack pack =
        loadFinishingPack(DynamicsStyle::moreDynamic, ResourceBundle(resources.parent_path(), resources));
    if (settings.empty() && !engine && !native) {
        const auto& s = pack.sourceStage;
        const std::string spec = std::to_string(s.declipWindow) + "/" + std::to_string(s.declipOverlap) +
                                 "/" + std::to_string(s.declipArtifact) + "/" +
                                 std::to_string(s.declipThreshold);
        settings.push_back({spec, adeclipText(spec)});
    }
    if (engine) settings.push_back({"engine", ""});
    if (native) settings.push_back({"native", "native"});

    // Unclipped sources, each normalised to a peak of 1 before it is pushed into the clip.
    std::vector<std::pair<std::string, std::pair<double, Channels>>> sources;
    sources.push_back({"generated", {48000, generatedMusic(48000, seconds)}});
    if (!generatedOnly && std::filesystem::is_directory(musicFolder)) {
        std::vector<std::filesystem::path> tracks;
        for (const auto& entry : std::filesystem::directory_iterator(musicFolder))
            tracks.push_back(entry.path());
        std::sort(tracks.begin(), tracks.end());
        for (int k = 0; k < songs && k < static_cast<int>(tracks.size()); ++k) {
            const auto decodeStart = std::chrono::steady_clock::now();
            const Float32AudioClipPtr clip = Float32AudioClip::decodeImportedAudio(tracks[k], tracks[k]);
            const PcmBuffer& pcm = clip->pcmBuffer();
            // The import's own cost (the whole song), apart from the repair's.
            std::printf(
                "decoded %s: %.1f s of audio in %.2f s\n", tracks[k].filename().c_str(), pcm.duration(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - decodeStart).count());
            // A slice from 30 s in (the body of the song, not its intro).
            const uint32_t rate = static_cast<uint32_t>(pcm.sampleRate());
            const uint32_t from = std::min<uint32_t>(pcm.frameLength(), 30 * rate);
            const uint32_t count =
                std::min<uint32_t>(pcm.frameLength() - from, static_cast<uint32_t>(seconds * rate));
            Channels data(2, std::vector<float>(count));
            for (uint32_t c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < count; ++i)
                    data[c][i] = pcm.sample(std::min(c, pcm.channelCount() - 1), from + i);
            sources.push_back({tracks[k].stem().string().substr(0, 12), {pcm.sampleRate(), data}});
        }
    }
    std::vector<Material> materials;
    for (const auto& [name, source] : sources) {
        const double peak = peakOf(source.second);
        for (double depth : depths) {
            Material m;
            m.name = name + " +" + formatInteger(static_cast<int64_t>(depth)) + "dB";
            m.rate = source.first;
            m.original = scaled(source.second, std::pow(10.0, depth / 20) / std::max(peak, 1e-9));
            m.clipped = hardClipped(m.original);
            materials.push_back(std::move(m));
        }
    }
    {
        Material m;
        m.name = "generated x4 30s";
        m.original = scaled(generatedMusic(48000, 30), 4.0);
        m.clipped = hardClipped(m.original);
        materials.push_back(std::move(m));
    }

    const double trimGain = std::pow(10.0, std::min(0.0, pack.sourceStage.clippedPreTrimDb) / 20);
    std::printf("%-22s %-14s %7s %6s %6s %6s %6s %7s %7s %7s %7s %7s %7s %7s\n", "input", "settings",
                "clip %", "s/ch", "cpu/ch", "x rt", "rem %", "raw dB", "clip dB", "out dB", "all dB",
                "over dB", "ideal %", "off %");
    for (const Material& m : materials) {
        if (!only.empty() && m.name.find(only) == std::string::npos) continue;
        const std::filesystem::path source = scratch / "source.wav";
        const Float32AudioClipPtr clip =
            Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(m.rate, m.clipped), "wav");
        const WavImage image = clip->canonicalFloat32WavData();
        writeFileAtomically(source,
                            std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
        const double fraction = clippedFraction(m.clipped, pack);
        const double duration = static_cast<double>(m.clipped[0].size()) / m.rate;
        for (const Settings& s : settings) {
            RunResult r;
            for (int round = 0; round < repeat; ++round) {
                RunResult run = s.declip == "native" ? repairNatively(m, trimGain, nativeOrder)
                                                     : repair(source, m.clipped[0].size(), pack, fraction,
                                                              s.declip, segments, scratch);
                if (round == 0 || run.cpuSeconds < r.cpuSeconds) r = std::move(run);
            }
            const Quality q = judge(m, r.repaired, trimGain);
            std::printf(
                "%-22s %-14s %7.2f %6.2f %6.2f %6.2f %6.1f %7.2f %7.2f %7.2f %7.2f %+7.2f %7.2f %7.2f\n",
                m.name.c_str(), s.label.c_str(), 100 * fraction,
                (r.channelSeconds[0] + r.channelSeconds[1]) / 2, r.cpuSeconds / 2, duration / r.wallSeconds,
                q.before > 0 ? 100.0 * (1.0 - static_cast<double>(q.after) / q.before) : 0.0, q.rawClipSnrDb,
                q.clipSnrDb, q.outSnrDb, q.allSnrDb, q.overshootDb,
                q.before > 0 ? 100.0 * (1.0 - static_cast<double>(q.trulyOnLevel) / q.before) : 0.0,
                q.before > q.trulyOnLevel
                    ? 100.0 * (1.0 - static_cast<double>(q.leftOnLevel) / (q.before - q.trulyOnLevel))
                    : 0.0);
            if (where) printWhere(m, r.repaired, trimGain);
            std::fflush(stdout);
        }
        std::filesystem::remove(source);
    }
    setAppSupportRootForTesting(std::nullopt);
    std::filesystem::remove_all(scratch);
    return 0;
}
