// How the four master versions differ: masters every input with each version's shipped finishing pack
// (default controls, the version's own dynamics), through the analysis, repair, finishing and options
// graphs on ffmpeg, then a plain final gain + oversampled limiter, and prints per file and version the
// integrated loudness, loudness range, crest factor, spectral tilt, width, punch and the realtime factor.
//
// The low end is the mid signal band-limited to 45...200 Hz (kick and bass), followed in 10 ms blocks.
// Per second, in dB, averaged over the seconds that carry music (within 25 dB of the loudest):
// - low contrast: the strongest low-end block over the low end's mean power. Kicks that stand out of
//   the bass raise it; a low end compressed or clipped flat lowers it.
// - punch: the strongest low-end block over the whole signal's mean power: how hard the kick hits
//   against the rest of the mix, its weight and its transient together.
//
//   bench_engine_graphs_versions [--seconds S | --whole] [--files N] [--version NAME ...] [--resources DIR]
//                                [--driver [--graphs] [--passages] [--no-tone-check]] [--loudness LUFS]
//                                [--keep DIR] [file ...]
// --whole masters each song whole instead of its first S (40) seconds (the generated signals stay S long): a
// song's dense, bright choruses drive the limiter and the clippers as its intro does not.
// Without files: the first N (6) pieces of Debian's singularity-music package (when installed) and the
// generated signals (generated:dense, generated:sparse, generated:bright and the bright song under dense hats
// and cymbals at three levels, generated:hats1, generated:hats2 and generated:hats4, also accepted as file
// names with any level; the bright songs are 180 s long with --whole). The octave changes include the 16 kHz
// octave, read at 44.1 kHz.
// --version (stored name, e.g. Punchy) limits the run to the named versions, so that several runs can share
// the machine; each run works in its own temporary folder. --resources takes the packs from DIR/PremiumPacks
// instead of the build's resources, to compare drafts of a pack side by side.
// --driver masters through the application's render driver (with its loudness verify passes) instead of
// the plain final pass (--graphs prints the graphs it ran), and prints per master its final passes, whether
// it was tamed, what the final limiter was predicted to move in the lows and highs with the shelf and
// cut that give it back, the bells that give back what the body and the limiter together move beyond the
// versions' range, and the octave change the render predicted (to set against the measured one). --keep DIR
// keeps every master in DIR for listening. --loudness sets the target (default: the controls' default
// loudness).
// --passages also prints, per master, every 5-second passage's octave change against the same passage of
// the source (31 Hz ... 16 kHz, 1 kHz reference, the mid signal; bands the source's passage barely fills
// by the analysis's contour marked * and left out of its worst), with the passage's source level (dBFS,
// mid RMS; passages 40 dB under the loudest left out), and adds generated:halves to the generated
// signals: the hats-over-bright song's chorus, its first 20 s loud and its last 20 s 16.5 dB quieter, so
// that the limiter ducks one half and leaves the other (generated:halvesN with its hats at level N, as
// generated:hatsN; 0: none). --no-tone-check renders with the final pass's
// tone check off: the balance the version's own dynamics make.

#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "../tests/engine/graph/finishing_render_fixture.h"
#include "audio/float32_audio_clip.h"
#include "engine/analysis/tonal_balance.h"
#include "engine/final_limiter_tone.h"
#include "engine/render_driver.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/atomic_file.h"
#include "platform/resource_bundle.h"

using namespace zantoro;
namespace fs = std::filesystem;

namespace {

const fs::path kFFmpeg = "/usr/bin/ffmpeg";

// The engine's octave bands and the 16 kHz octave above them.
const std::vector<double> kOctaves = [] {
    std::vector<double> octaves(std::begin(kOctaveBandCentresHz), std::end(kOctaveBandCentresHz));
    octaves.push_back(16000);
    return octaves;
}();
const size_t kOctaveCount = kOctaves.size();

struct Figures {
    double lufs = 0, lra = 0, crestDb = 0, tiltDbPerOctave = 0, width = 0, lowContrastDb = 0, punchDb = 0,
           realtime = 0, truePeak = 0;
    // Mid-signal level per octave band, relative to the 1 kHz band: the engine's bands (read at 24 kHz), then
    // the 16 kHz octave (read at the benchmark's rate).
    std::vector<double> octaveDb;
};

// The 16 kHz octave (11.3...22.6 kHz, up to the Nyquist frequency) lies above what the 24 kHz analysis
// copy holds: it is read from the stereo float32 signal at its own rate, against the 1 kHz octave of the
// same reading (mid signal, 8192-point Hann-windowed blocks).
// A source is deficient there by the rule the render's tone check leaves the octave alone by
// (topOctaveDeficient).

double topOctaveDb(const std::vector<float>& x, int rate) {
    constexpr int n = 8192;
    std::vector<float> in(n);
    std::vector<fftwf_complex> out(n / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
    std::vector<double> power(n / 2 + 1, 0.0);
    const size_t frames = x.size() / 2;
    for (size_t start = 0; start + n <= frames; start += n) {
        for (int i = 0; i < n; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / (n - 1));
            in[i] = static_cast<float>(w * 0.5 * (x[2 * (start + i)] + x[2 * (start + i) + 1]));
        }
        fftwf_execute(plan);
        for (int k = 0; k <= n / 2; ++k) power[k] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }
    fftwf_destroy_plan(plan);
    const auto band = [&](double centre) {
        double sum = 0;
        for (int k = 1; k <= n / 2; ++k) {
            const double hz = static_cast<double>(k) * rate / n;
            if (hz >= centre / std::sqrt(2.0) && hz < centre * std::sqrt(2.0)) sum += power[k];
        }
        return sum;
    };
    const double reference = band(1000);
    if (!(reference > 0)) return NAN;
    return 10 * std::log10(std::max(band(kTopOctaveHz), 1e-30) / reference);
}

// The spectrum of a stereo float32 file read at 24 kHz.
SourceAnalysis spectrumOf(const fs::path& file, bool rawF32, int rate, const fs::path& work) {
    const fs::path pcm24 = work / "spectrum24.f32";
    std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    if (rawF32) args.insert(args.end(), {"-f", "f32le", "-ar", std::to_string(rate), "-ac", "2"});
    args.insert(args.end(), {"-i", file.string(), "-af", "aresample=osr=24000:ochl=stereo:resampler=soxr",
                             "-f", "f32le", pcm24.string()});
    runFFmpeg(kFFmpeg, args);
    return analyzeSpectrum(test::readBytes(pcm24), "spectrum");
}

// RBJ biquad, direct form I, double precision.
struct Biquad {
    double b0, b1, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    static Biquad make(bool highpass, double hz, double rate) {
        const double w = 2 * std::numbers::pi * hz / rate, alpha = std::sin(w) / (2 * std::sqrt(0.5));
        const double c = std::cos(w), a0 = 1 + alpha;
        const double b1 = highpass ? -(1 + c) : 1 - c, b0 = highpass ? (1 + c) / 2 : (1 - c) / 2;
        return {b0 / a0, b1 / a0, b0 / a0, -2 * c / a0, (1 - alpha) / a0};
    }
    double operator()(double x) {
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct LowEndFigures {
    double contrastDb = NAN;  // strongest low-band 10 ms block over the low band's mean, per second
    double punchDb = NAN;     // strongest low-band 10 ms block over the whole signal's mean, per second
};

LowEndFigures lowEndFigures(const std::vector<float>& x, int rate) {
    Biquad hp1 = Biquad::make(true, 45, rate), hp2 = hp1, lp1 = Biquad::make(false, 200, rate), lp2 = lp1;
    // Envelopes: 10 ms mean-square blocks of the band-limited mid signal and of the whole signal.
    const size_t block = static_cast<size_t>(0.01 * rate);
    std::vector<double> low, full;
    double lowSquares = 0, fullSquares = 0;
    size_t count = 0;
    for (size_t i = 0; i + 1 < x.size(); i += 2) {
        double v = lp2(lp1(hp2(hp1(0.5 * (x[i] + x[i + 1])))));
        lowSquares += v * v;
        fullSquares += 0.5 * (x[i] * x[i] + x[i + 1] * x[i + 1]);
        if (++count == block) {
            low.push_back(lowSquares / count);
            full.push_back(fullSquares / count);
            lowSquares = fullSquares = 0;
            count = 0;
        }
    }
    struct Second {
        double strongestLow, meanLow, meanFull;
    };
    const size_t perSecond = 100;
    std::vector<Second> seconds;
    for (size_t start = 0; start + perSecond <= low.size(); start += perSecond) {
        Second s{0, 0, 0};
        for (size_t k = start; k < start + perSecond; ++k) {
            s.strongestLow = std::max(s.strongestLow, low[k]);
            s.meanLow += low[k] / perSecond;
            s.meanFull += full[k] / perSecond;
        }
        seconds.push_back(s);
    }
    double loudest = 0;
    for (const auto& s : seconds) loudest = std::max(loudest, s.meanFull);
    double contrast = 0, punch = 0;
    int used = 0;
    for (const auto& s : seconds) {
        // Only seconds that carry music and some low end.
        if (!(s.meanFull > loudest * std::pow(10.0, -2.5)) || !(s.meanLow > s.meanFull * 1e-3)) continue;
        contrast += 10 * std::log10(s.strongestLow / s.meanLow);
        punch += 10 * std::log10(s.strongestLow / s.meanFull);
        ++used;
    }
    if (!used) return {};
    return {contrast / used, punch / used};
}

// A bright, dense electronic song (128 BPM, 44.1 kHz): a quiet intro and break with hats and a pad, and
// choruses (30...90 s, from 120 s on) of kick, square bass, four detuned saw voices and open hats, whose
// harmonics reach the Nyquist frequency. Whole, its dense choruses drive the limiter and the high-band
// clipper as its intro does not.
constexpr double kBrightSongSeconds = 180;
std::string brightElectronicSource(double seconds) {
    const std::string chorus = "(gte(t\\,30)*lt(t\\,90)+gte(t\\,120))";
    const std::string beat = "0.46875";
    const auto channel = [&](const std::string& third, const std::string& first) {
        return "0.5*sin(2*PI*52*t-25*exp(-25*mod(t\\," + beat + ")))*exp(-7*mod(t\\," + beat +
               "))*(0.25+0.75*" + chorus + ")+0.16*sgn(sin(2*PI*55*t))*" + chorus + "+0.05*(2*mod(" + first +
               "*t\\,1)-1+2*mod(277.18*t\\,1)-1+2*mod(" + third +
               "*t\\,1)-1+2*mod(440.6*t\\,1)-1)*(0.35+0.65*" + chorus +
               ")+0.22*(random(0)-0.5)*exp(-45*mod(t\\,0.234375))+0.12*(random(1)-0.5)*exp(-12*mod(t+0."
               "234375\\," +
               beat + "))*" + chorus + "+0.05*(random(2)-0.5)*" + chorus;
    };
    return "aevalsrc=" + channel("329.63", "220") + "|" + channel("328.8", "220.9") +
           ":s=44100:d=" + formatFixed(seconds, 1);
}

// The bright song with a layer of dense hats and cymbals above 6 kHz (sixteenth-note bursts of noise, with
// a ride's sustained wash in the choruses), at `level` times a moderate mix: songs whose top octaves are
// dense and as loud as their mids or louder, as bright electronic music and hard rock carry them, where the
// limiter's gain reduction and the high-band clipper follow the hats.
std::string hatsOverBrightSource(double seconds, double level) {
    const std::string chorus = "(gte(t\\,30)*lt(t\\,90)+gte(t\\,120))";
    const auto hats = [&](int seed) {
        const std::string a = std::to_string(seed), b = std::to_string(seed + 1);
        return formatFixed(0.6 * level, 3) + "*(random(" + a + ")-0.5)*exp(-30*mod(t\\,0.1171875))+" +
               formatFixed(0.25 * level, 3) + "*(random(" + b + ")-0.5)*" + chorus;
    };
    return brightElectronicSource(seconds) + "[song];aevalsrc=" + hats(10) + "|" + hats(20) +
           ":s=44100:d=" + formatFixed(seconds, 1) +
           ",highpass=f=6000:poles=2,highpass=f=6000:poles=2[hats];[song][hats]amix=inputs=2:normalize=0["
           "out0]";
}

// The hats-over-bright song's first chorus (30...70 s), loud for 20 s, then 16.5 dB quieter.
std::string loudThenQuietSource(double level) {
    std::string graph = hatsOverBrightSource(70, level);
    graph.resize(graph.size() - std::string("[out0]").size());
    return graph +
           ",atrim=start=30:end=70,asetpts=PTS-STARTPTS,volume=volume=if(lt(t\\,20)\\,1\\,0.15):"
           "eval=frame[out0]";
}

// A stereo float32 file read whole (interleaved), as a buffer.
PcmBuffer bufferOf(const std::vector<float>& x, int rate) {
    std::vector<float> left(x.size() / 2), right(x.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = x[2 * i], right[i] = x[2 * i + 1];
    return *PcmBuffer::fromChannels(rate, {left, right});
}

constexpr double kPassageSeconds = 5;

// A passage's mid RMS, dBFS.
double passageLevelDb(const PcmBuffer& b, int64_t start, int64_t frames) {
    double sum = 0;
    for (int64_t i = start; i < start + frames; ++i) {
        const double m =
            0.5 * (b.sample(0, static_cast<uint32_t>(i)) + b.sample(1, static_cast<uint32_t>(i)));
        sum += m * m;
    }
    return 10 * std::log10(std::max(sum / static_cast<double>(frames), 1e-20));
}

// Per 5-second passage: its octave change against the source's same passage; returns the worst held change
// and how many passages went beyond 3 dB (of how many read).
struct PassageSummary {
    double worstDb = 0, worstHz = 0, worstAtSeconds = 0;
    int beyond = 0, read = 0;
};
PassageSummary printPassages(const PcmBuffer& source, const PcmBuffer& master, int rate) {
    PassageSummary summary;
    const int64_t frames = std::min<int64_t>(source.frameLength(), master.frameLength());
    const int64_t step = static_cast<int64_t>(kPassageSeconds * rate);
    double loudest = -200;
    for (int64_t start = 0; start + step <= frames; start += step)
        loudest = std::max(loudest, passageLevelDb(source, start, step));
    std::printf("%-28s %-9s passage  src dB", "", "");
    for (double fc : kOctaves) std::printf(" %6g", fc);
    std::printf("  worst\n");
    for (int64_t start = 0; start + step <= frames; start += step) {
        const double level = passageLevelDb(source, start, step);
        if (level < loudest - 40) continue;
        const OctaveLevels before = midOctaveLevelsDb(source, start, step);
        const OctaveLevels after = midOctaveLevelsDb(master, start, step);
        std::printf("%-28s %-9s %5.0f s %7.1f", "", "", static_cast<double>(start) / rate, level);
        double worst = 0, worstHz = 0;
        for (size_t b = 0; b < kOctaveCount; ++b) {
            const bool thin = b < kFullRangeContourDb.size()
                                  ? !(before[b] >= kFullRangeContourDb[b] - kDeficientMarginDb)
                                  : topOctaveDeficient(before[b]);
            const double change = after[b] - before[b];
            std::printf(" %+5.1f%s", change, thin ? "*" : " ");
            if (!thin && b != kReferenceOctaveBand && std::isfinite(change) &&
                std::abs(change) > std::abs(worst))
                worst = change, worstHz = kOctaves[b];
        }
        std::printf("  %+.1f at %g Hz%s\n", worst, worstHz, std::abs(worst) > 3.0 ? " (beyond 3 dB)" : "");
        ++summary.read;
        if (std::abs(worst) > 3.0) ++summary.beyond;
        if (std::abs(worst) > std::abs(summary.worstDb))
            summary.worstDb = worst, summary.worstHz = worstHz,
            summary.worstAtSeconds = static_cast<double>(start) / rate;
    }
    return summary;
}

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
    LowEndFigures low = lowEndFigures(x, rate);
    f.lowContrastDb = low.contrastDb;
    f.punchDb = low.punchDb;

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
    f.octaveDb = octaveBandLevelsDb(a);
    f.octaveDb.push_back(topOctaveDb(x, rate));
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
    bool whole = false;
    size_t musicFiles = 6;
    std::vector<fs::path> inputs;
    std::vector<DynamicsStyle> versions;
    fs::path resources = ZANTORO_TEST_RESOURCES;
    bool driver = false, printGraphs = false, passages = false, toneCheck = true;
    std::optional<double> loudness;
    fs::path keep;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = parseDouble(argv[++i]).value_or(40);
        } else if (arg == "--whole") {
            whole = true;
        } else if (arg == "--files" && i + 1 < argc) {
            musicFiles = static_cast<size_t>(std::max<int64_t>(parseInt64(argv[++i]).value_or(6), 0));
        } else if (arg == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (arg == "--loudness" && i + 1 < argc) {
            loudness = parseDouble(argv[++i]);
        } else if (arg == "--graphs") {
            printGraphs = true;
        } else if (arg == "--driver") {
            driver = true;
        } else if (arg == "--passages") {
            passages = true;
        } else if (arg == "--no-tone-check") {
            toneCheck = false;
        } else if (arg == "--resources" && i + 1 < argc) {
            resources = argv[++i];
        } else if (arg == "--version" && i + 1 < argc) {
            auto version = dynamicsStyleFromStoredName(argv[++i]);
            if (!version) {
                std::fprintf(stderr, "unknown version %s\n", argv[i]);
                return 2;
            }
            versions.push_back(*version);
        } else {
            inputs.emplace_back(arg);
        }
    }
    if (versions.empty()) versions.assign(std::begin(allDynamicsStyles), std::end(allDynamicsStyles));
    fs::path work = fs::temp_directory_path() / ("zantoro-bench-versions-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    if (driver) setAppSupportRootForTesting(work / "support");
    if (inputs.empty()) {
        fs::path music = "/usr/share/games/singularity/music";
        if (fs::exists(music))
            for (const auto& e : fs::directory_iterator(music)) inputs.push_back(e.path());
        std::sort(inputs.begin(), inputs.end());
        if (inputs.size() > musicFiles) inputs.resize(musicFiles);
        // Generated signals: a dense loop, a sparse, dynamic one and a bright, dense electronic song.
        inputs.emplace_back("generated:dense");
        inputs.emplace_back("generated:sparse");
        inputs.emplace_back("generated:bright");
        for (const char* level : {"generated:hats1", "generated:hats2", "generated:hats4"})
            inputs.emplace_back(level);
        if (passages) inputs.emplace_back("generated:halves");
    }

    ResourceBundle bundle(work, resources);
    const int rate = 44100;
    std::map<DynamicsStyle, std::vector<Figures>> all;
    // Per version and octave band: the smallest and largest change over the files.
    std::map<DynamicsStyle, std::vector<std::pair<double, double>>> octaveRange;
    std::printf("%-28s %-9s %8s %6s %7s %9s %6s %6s %6s %7s %6s\n", "file", "version", "I LUFS", "LRA",
                "crest", "tilt/oct", "width", "lowcon", "punch", "TP", "x RT");
    for (const auto& input : inputs) {
        fs::path source = work / "source.wav";
        std::string name = input.filename().string();
        try {
            if (input.string().rfind("generated:halves", 0) == 0) {
                const double level = parseDouble(input.string().substr(16)).value_or(2);
                runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                    "-i", loudThenQuietSource(level), "-c:a", "pcm_f32le", source.string()});
            } else if (input.string().rfind("generated:hats", 0) == 0) {
                const double level = parseDouble(input.string().substr(14)).value_or(1);
                runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                    "-i", hatsOverBrightSource(whole ? kBrightSongSeconds : seconds, level),
                                    "-c:a", "pcm_f32le", source.string()});
            } else if (input.string() == "generated:bright") {
                runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi",
                                    "-i", brightElectronicSource(whole ? kBrightSongSeconds : seconds),
                                    "-c:a", "pcm_f32le", source.string()});
            } else if (input.string().rfind("generated:", 0) == 0) {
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
                std::vector<std::string> args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
                if (!whole) args.insert(args.end(), {"-t", formatFixed(seconds, 1)});
                args.insert(args.end(),
                            {"-i", input.string(), "-af", "aresample=osr=44100:ochl=stereo:osf=flt", "-c:a",
                             "pcm_f32le", source.string()});
                runFFmpeg(kFFmpeg, args);
            }
        } catch (const std::exception& e) {
            std::printf("%-28s cannot decode: %s\n", name.c_str(), e.what());
            continue;
        }
        // The source's length in frames: decode it once to raw float.
        runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", source.string(),
                            "-f", "f32le", "-ac", "2", (work / "probe.f32").string()});
        const int64_t frames = static_cast<int64_t>(fs::file_size(work / "probe.f32") / 8);
        const SourceAnalysis sourceSpectrum = spectrumOf(source, false, rate, work);
        const std::optional<PcmBuffer> sourceBuffer =
            passages ? std::optional(bufferOf(test::readFloats(work / "probe.f32"), rate)) : std::nullopt;
        std::vector<double> sourceOctaves = octaveBandLevelsDb(sourceSpectrum);
        sourceOctaves.push_back(topOctaveDb(test::readFloats(work / "probe.f32"), rate));
        // Bands in which the source is deficient (marked *): there the change is not held to +-3 dB.
        std::vector<bool> deficient(kOctaveCount, false);
        // (An empty 1 kHz band, against which every band is read, marks them all.)
        for (const DeficientBand& band : deficientOctaveBands(sourceSpectrum))
            for (size_t b = 0; b < kOctaveCount; ++b)
                if (kOctaves[b] == band.centreHz || band.centreHz == kOctaves[kReferenceOctaveBand])
                    deficient[b] = true;
        if (topOctaveDeficient(sourceOctaves.back())) deficient.back() = true;
        std::printf("%-28s %-9s source octave dB:", name.substr(0, 28).c_str(), "");
        for (size_t b = 0; b < kOctaveCount; ++b)
            std::printf(" %g %+.1f%s", kOctaves[b], sourceOctaves[b], deficient[b] ? "*" : "");
        std::printf("\n");
        for (DynamicsStyle version : versions) {
            PremiumFinishingPack pack = loadFinishingPack(version, bundle);
            MasteringOptions options;
            options.dynamics = version;
            if (loudness) options.loudness = *loudness;
            auto start = std::chrono::steady_clock::now();
            fs::path master;
            RenderDiagnostics diagnostics;
            try {
                if (driver) {
                    RenderHooks hooks;
                    hooks.locateFFmpeg = [] { return kFFmpeg; };
                    hooks.diagnostics = &diagnostics;
                    hooks.toneCheck = toneCheck;
                    auto clip = renderMaster(Float32AudioClip::decodeImportedAudio(source, source), options,
                                             pack, {}, hooks);
                    const WavImage image = clip->canonicalFloat32WavData();
                    fs::create_directories(work / "job");
                    writeFileAtomically(
                        work / "job" / "master.wav",
                        std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
                    master = work / "job" / "master.f32";
                    if (printGraphs) {
                        for (const auto& graph : diagnostics.bodyGraphs)
                            std::printf("body: %s\n", graph.c_str());
                        for (const auto& graph : diagnostics.finalGraphs)
                            std::printf("final: %s\n", graph.c_str());
                    }
                    runFFmpeg(kFFmpeg, {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i",
                                        (work / "job" / "master.wav").string(), "-af",
                                        "aresample=osr=" + std::to_string(rate) + ":resampler=soxr", "-f",
                                        "f32le", "-ac", "2", master.string()});
                } else {
                    master =
                        test::renderFinishingChain(kFFmpeg, source, work / "job", rate, frames, options, pack)
                            .master;
                }
            } catch (const std::exception& e) {
                std::printf("%-28s %-9s failed: %.300s\n", name.substr(0, 28).c_str(),
                            std::string(storedName(version)).c_str(), e.what());
                continue;
            }
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const int64_t masterFrames = static_cast<int64_t>(fs::file_size(master) / 8);
            if (masterFrames != frames)
                std::printf("%-28s %-9s master has %lld frames, the source %lld\n",
                            name.substr(0, 28).c_str(), std::string(storedName(version)).c_str(),
                            static_cast<long long>(masterFrames), static_cast<long long>(frames));
            if (!keep.empty()) {
                // The masters, for listening: the driver's as WAV, the plain pass's as raw stereo f32le.
                fs::create_directories(keep);
                fs::path from = driver ? work / "job" / "master.wav" : master;
                fs::copy_file(from,
                              keep / (fs::path(name).stem().string() + "-" +
                                      std::string(storedName(version)) + from.extension().string()),
                              fs::copy_options::overwrite_existing);
            }
            Figures f = measure(master, rate, work);
            f.realtime = (frames / static_cast<double>(rate)) / elapsed;
            all[version].push_back(f);
            std::printf("%-28s %-9s %8.2f %6.2f %7.2f %9.2f %6.3f %6.2f %6.2f %7.2f %6.1f\n",
                        name.substr(0, 28).c_str(), std::string(storedName(version)).c_str(), f.lufs, f.lra,
                        f.crestDb, f.tiltDbPerOctave, f.width, f.lowContrastDb, f.punchDb, f.truePeak,
                        f.realtime);
            // The tonal move: each octave band's change against the 1 kHz band, master against source.
            std::printf("%-28s %-9s octave change dB:", "", std::string(storedName(version)).c_str());
            auto& range = octaveRange[version];
            if (range.empty()) range.assign(kOctaveCount, {INFINITY, -INFINITY});
            for (size_t b = 0; b < kOctaveCount; ++b) {
                const double change = f.octaveDb[b] - sourceOctaves[b];
                std::printf(" %g %+.1f%s", kOctaves[b], change, deficient[b] ? "*" : "");
                if (!deficient[b])
                    range[b] = {std::min(range[b].first, change), std::max(range[b].second, change)};
            }
            std::printf("\n");
            if (driver) {
                std::printf("%-28s %-9s final passes %d (its meter: %.2f LUFS), tamed %s, taming pass %s", "",
                            std::string(storedName(version)).c_str(), diagnostics.finalPasses,
                            diagnostics.finalIntegratedLufs, diagnostics.peaksTamed ? "yes" : "no",
                            diagnostics.tamingPass ? "yes" : "no");
                if (diagnostics.limiterLowEndChangeDb != 0 || diagnostics.limiterHighEndChangeDb != 0)
                    std::printf(
                        ", limiter moves lows %+.1f highs %+.1f dB, low shelf %+.1f dB, cut %+.1f dB at %g "
                        "Hz",
                        diagnostics.limiterLowEndChangeDb, diagnostics.limiterHighEndChangeDb,
                        diagnostics.lowEndShelfDb, diagnostics.highEndCutDb, diagnostics.highEndCutHz);
                for (const OctaveBell& bell : diagnostics.balanceBells)
                    std::printf(", bell %+.2f dB at %g Hz", bell.gainDb, bell.centreHz);
                std::printf("\n");
                if (std::isfinite(diagnostics.predictedOctaveChangeDb[kReferenceOctaveBand])) {
                    std::printf("%-28s %-9s predicted change dB:", "",
                                std::string(storedName(version)).c_str());
                    // The render predicts every octave up to 16 kHz.
                    for (size_t b = 0; b < diagnostics.predictedOctaveChangeDb.size(); ++b)
                        std::printf(" %g %+.1f", kOctaves[b], diagnostics.predictedOctaveChangeDb[b]);
                    std::printf("\n");
                }
            }
            if (sourceBuffer) {
                const PassageSummary p =
                    printPassages(*sourceBuffer, bufferOf(test::readFloats(master), rate), rate);
                std::printf(
                    "%-28s %-9s passages: worst %+.1f dB at %g Hz (from %g s), %d of %d beyond 3 dB\n", "",
                    std::string(storedName(version)).c_str(), p.worstDb, p.worstHz, p.worstAtSeconds,
                    p.beyond, p.read);
            }
            std::fflush(stdout);
            fs::remove_all(work / "job");
        }
    }
    std::printf("\nmean over files\n%-9s %8s %6s %7s %9s %6s %6s %6s %6s\n", "version", "I LUFS", "LRA",
                "crest", "tilt/oct", "width", "lowcon", "punch", "x RT");
    for (DynamicsStyle version : versions) {
        const auto& v = all[version];
        if (v.empty()) continue;
        Figures m;
        for (const auto& f : v) {
            m.lufs += f.lufs / v.size();
            m.lra += f.lra / v.size();
            m.crestDb += f.crestDb / v.size();
            m.tiltDbPerOctave += f.tiltDbPerOctave / v.size();
            m.width += f.width / v.size();
            m.lowContrastDb += f.lowContrastDb / v.size();
            m.punchDb += f.punchDb / v.size();
            m.realtime += f.realtime / v.size();
        }
        std::printf("%-9s %8.2f %6.2f %7.2f %9.2f %6.3f %6.2f %6.2f %6.1f\n",
                    std::string(storedName(version)).c_str(), m.lufs, m.lra, m.crestDb, m.tiltDbPerOctave,
                    m.width, m.lowContrastDb, m.punchDb, m.realtime);
    }
    std::printf(
        "\noctave change over files, dB (least ... most; bands where the source is deficient left out)\n%-9s",
        "version");
    for (double fc : kOctaves) std::printf(" %11g", fc);
    std::printf("  worst\n");
    for (DynamicsStyle version : versions) {
        if (octaveRange[version].empty()) continue;
        std::printf("%-9s", std::string(storedName(version)).c_str());
        // The octave furthest from the source's balance over every file.
        double worst = 0, worstHz = 0;
        for (size_t b = 0; b < kOctaveCount; ++b) {
            const auto [least, most] = octaveRange[version][b];
            std::printf(" %+5.1f %+5.1f", least, most);
            for (double change : {least, most})
                if (std::isfinite(change) && std::abs(change) > std::abs(worst))
                    worst = change, worstHz = kOctaves[b];
        }
        std::printf("  %+.1f at %g Hz%s\n", worst, worstHz, std::abs(worst) > 3.0 ? " (beyond 3 dB)" : "");
    }
    fs::remove_all(work);
    return 0;
}
