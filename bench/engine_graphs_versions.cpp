// How the four master versions differ: masters every input with each version's shipped finishing pack
// (default controls, the version's own dynamics), through the analysis, repair, finishing and options
// graphs on ffmpeg, then a plain final gain + oversampled limiter, and prints per file and version the
// integrated loudness, loudness range, crest factor, spectral tilt, width and the realtime factor.
//
//   bench_engine_graphs_versions [--seconds S] [file ...]
// Without files: the music of Debian's singularity-music package (when installed) and two generated
// signals.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../tests/engine/graph/finishing_render_fixture.h"
#include "model/finishing_pack_loading.h"
#include "platform/resource_bundle.h"

using namespace zantoro;
namespace fs = std::filesystem;

namespace {

const fs::path kFFmpeg = "/usr/bin/ffmpeg";

struct Figures {
    double lufs = 0, lra = 0, crestDb = 0, tiltDbPerOctave = 0, width = 0, realtime = 0, truePeak = 0;
};

double afterKey(const std::string& text, const std::string& key) {
    size_t at = text.rfind(key);
    if (at == std::string::npos) return NAN;
    size_t start = text.find_first_not_of(" \t", at + key.size());
    size_t end = text.find_first_of(" \t\n", start);
    auto v = parseDouble(text.substr(start, end - start));
    return v ? *v : NAN;
}

Figures measure(const fs::path& master, int rate, const fs::path& work) {
    Figures f;
    auto x = test::readFloats(master);
    double peak = 0, squares = 0, mid = 0, side = 0;
    for (size_t i = 0; i + 1 < x.size(); i += 2) {
        double l = x[i], r = x[i + 1];
        peak = std::max({peak, std::abs(l), std::abs(r)});
        squares += l * l + r * r;
        mid += 0.25 * (l + r) * (l + r);
        side += 0.25 * (l - r) * (l - r);
    }
    f.crestDb = 20 * std::log10(peak / std::sqrt(squares / x.size()));
    f.width = side / (mid + side);

    auto pcm24 = work / "m24.f32";
    auto run =
        runFFmpeg(kFFmpeg, {"-hide_banner",
                            "-nostats",
                            "-nostdin",
                            "-y",
                            "-f",
                            "f32le",
                            "-ar",
                            std::to_string(rate),
                            "-ac",
                            "2",
                            "-i",
                            master.string(),
                            "-filter_complex",
                            "[0:a]asplit[a][b];[a]aresample=osr=24000:resampler=soxr[p];[b]ebur128=framelog="
                            "verbose:peak=true[m]",
                            "-map",
                            "[p]",
                            "-f",
                            "f32le",
                            pcm24.string(),
                            "-map",
                            "[m]",
                            "-f",
                            "null",
                            "-"});
    f.lufs = afterKey(run.standardError, "I:");
    f.lra = afterKey(run.standardError, "LRA:");
    f.truePeak = afterKey(run.standardError, "Peak:");
    SourceAnalysis a = analyzeSpectrum(test::readBytes(pcm24), "master");
    // Least-squares slope of the octave-band levels 63 Hz ... 8 kHz against the octave number.
    std::vector<std::pair<double, double>> points;
    for (double fc = 62.5; fc <= 8000; fc *= 2) {
        double power = 0;
        for (size_t k = 0; k < a.midMeanSquareSpectrum.size(); ++k) {
            double hz = k * kAnalysisBinWidthHz;
            if (hz >= fc / std::sqrt(2.0) && hz < fc * std::sqrt(2.0)) power += a.midMeanSquareSpectrum[k];
        }
        points.emplace_back(std::log2(fc), 10 * std::log10(std::max(power, 1e-20)));
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = points.size();
    for (auto [px, py] : points) {
        sx += px;
        sy += py;
        sxx += px * px;
        sxy += px * py;
    }
    f.tiltDbPerOctave = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 40;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = parseDouble(argv[++i]).value_or(40);
        } else {
            inputs.emplace_back(arg);
        }
    }
    fs::path work = fs::temp_directory_path() / "zantoro-bench-versions";
    fs::remove_all(work);
    fs::create_directories(work);
    if (inputs.empty()) {
        fs::path music = "/usr/share/games/singularity/music";
        if (fs::exists(music))
            for (const auto& e : fs::directory_iterator(music)) inputs.push_back(e.path());
        std::sort(inputs.begin(), inputs.end());
        if (inputs.size() > 6) inputs.resize(6);
        // Two generated signals: a dense loop and a sparse, dynamic one.
        inputs.emplace_back("generated:dense");
        inputs.emplace_back("generated:sparse");
    }

    ResourceBundle bundle(work, ZANTORO_TEST_RESOURCES);
    const int rate = 44100;
    std::map<DynamicsStyle, std::vector<Figures>> all;
    std::printf("%-28s %-9s %8s %6s %7s %9s %6s %7s %6s\n", "file", "version", "I LUFS", "LRA", "crest",
                "tilt/oct", "width", "TP", "x RT");
    for (const auto& input : inputs) {
        fs::path source = work / "source.wav";
        std::string name = input.filename().string();
        try {
            if (input.string().rfind("generated:", 0) == 0) {
                std::string expr = input.string() == "generated:dense"
                                       ? "0.5*sin(2*PI*50*t)*exp(-5*mod(t\\,0.5))+0.2*sin(2*PI*110*t)+0.1*"
                                         "sin(2*PI*880*t)+0.12*("
                                         "random(0)-0.5)+0.05*sin(2*PI*3500*t)"
                                       : "0.7*sin(2*PI*60*t)*exp(-9*mod(t\\,1))+0.05*sin(2*PI*440*t)*(1+sin("
                                         "2*PI*0.1*t))+0.03*("
                                         "random(0)-0.5)*exp(-40*mod(t\\,0.25))";
                std::string right = expr + "+0.03*sin(2*PI*6000*t)";
                runFFmpeg(kFFmpeg,
                          {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                           "aevalsrc=" + expr + "|" + right + ":s=44100:d=" + formatFixed(seconds, 1), "-c:a",
                           "pcm_f32le", source.string()});
            } else {
                runFFmpeg(kFFmpeg,
                          {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-t",
                           formatFixed(seconds, 1), "-i", input.string(), "-af",
                           "aresample=osr=44100:ochl=stereo:osf=flt", "-c:a", "pcm_f32le", source.string()});
            }
        } catch (const std::exception& e) {
            std::printf("%-28s cannot decode: %s\n", name.c_str(), e.what());
            continue;
        }
        // The source's length in frames: decode it once to raw float.
        runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source.string(),
                            "-f", "f32le", "-ac", "2", (work / "probe.f32").string()});
        const int64_t frames = static_cast<int64_t>(fs::file_size(work / "probe.f32") / 8);
        for (DynamicsStyle version : allDynamicsStyles) {
            PremiumFinishingPack pack = loadFinishingPack(version, bundle);
            MasteringOptions options;
            options.dynamics = version;
            auto start = std::chrono::steady_clock::now();
            test::FinishingRender render;
            try {
                render =
                    test::renderFinishingChain(kFFmpeg, source, work / "job", rate, frames, options, pack);
            } catch (const std::exception& e) {
                std::printf("%-28s %-9s failed: %.300s\n", name.substr(0, 28).c_str(),
                            std::string(storedName(version)).c_str(), e.what());
                continue;
            }
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            Figures f = measure(render.master, rate, work);
            f.realtime = (frames / static_cast<double>(rate)) / elapsed;
            all[version].push_back(f);
            std::printf("%-28s %-9s %8.2f %6.2f %7.2f %9.2f %6.3f %7.2f %6.1f\n", name.substr(0, 28).c_str(),
                        std::string(storedName(version)).c_str(), f.lufs, f.lra, f.crestDb, f.tiltDbPerOctave,
                        f.width, f.truePeak, f.realtime);
            fs::remove_all(work / "job");
        }
    }
    std::printf("\nmean over files\n%-9s %8s %6s %7s %9s %6s %6s\n", "version", "I LUFS", "LRA", "crest",
                "tilt/oct", "width", "x RT");
    for (DynamicsStyle version : allDynamicsStyles) {
        const auto& v = all[version];
        if (v.empty()) continue;
        Figures m;
        for (const auto& f : v) {
            m.lufs += f.lufs / v.size();
            m.lra += f.lra / v.size();
            m.crestDb += f.crestDb / v.size();
            m.tiltDbPerOctave += f.tiltDbPerOctave / v.size();
            m.width += f.width / v.size();
            m.realtime += f.realtime / v.size();
        }
        std::printf("%-9s %8.2f %6.2f %7.2f %9.2f %6.3f %6.1f\n", std::string(storedName(version)).c_str(),
                    m.lufs, m.lra, m.crestDb, m.tiltDbPerOctave, m.width, m.realtime);
    }
    fs::remove_all(work);
    return 0;
}
