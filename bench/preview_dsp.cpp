// Realtime DSP cost per stereo frame at 48 kHz: default options with ambience on, then every control
// moved away from its default one at a time, then everything at once, then silence after music (the
// denormal trap) with and without flush-to-zero. Printed as ns/frame and as a share of the 20.8 µs a
// frame may take at 48 kHz. Music comes from Debian's singularity-music when it is installed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_file_reader.h"
#include "platform/number_format.h"
#include "preview/denormal_guard.h"
#include "preview/open_mastering_preview_dsp.h"

using namespace zantoro;

namespace {

// Measures what one DSP frame costs by pushing the same loaded samples through a newly built
// processor for each timed run, so filter, delay and gain state never carries over from one figure
// to the next. The loader picks the samples, the timing helper returns nanoseconds per frame, and
// the printing helper turns that into a line. Four sections follow in main: single changes with a
// moving control, silence with flush-to-zero, silence without it, and a higher sample rate. They
// share one set of base options and reuse the last variant as their heavy setting.
constexpr double kRate = 48000.0;
constexpr double kFrameBudgetNs = 1e9 / kRate;

// Both channels must have equal length, because size() looks at the left one only.
struct Stereo {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// Takes the first directory entry that decodes to at least half the requested frames, so the
// result can be shorter than asked: a request for 384000 accepts 192000. Callers therefore work
// from size(), not from the requested count.
Stereo loadMusic(size_t frames, std::string& source) {
    const std::filesystem::path folder = "/usr/share/games/singularity/music";
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable folder into false or an empty range
    // instead of an exception, so the noise fallback is reached.
    if (std::filesystem::is_directory(folder, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            // Anything thrown while opening or reading a file just moves on to the next entry. The
            // samples gathered so far are local to the try block and vanish with it.
            try {
                auto reader = AudioFileReader::open(entry.path());
                auto buffer = readFrames(*reader, static_cast<uint32_t>(frames));
                if (!buffer || buffer->channelCount() < 1 || buffer->frameLength() < frames / 2) continue;
                Stereo s;
                const uint32_t n = buffer->frameLength();
                for (uint32_t i = 0; i < n; ++i) {
                    s.left.push_back(buffer->sample(0, i));
                    // A mono file gives min(1, 0) = 0, so its one channel feeds both sides;
                    // channels beyond the second are ignored.
                    s.right.push_back(buffer->sample(std::min<uint32_t>(1, buffer->channelCount() - 1), i));
                }
                source = entry.path().filename().string();
                return s;
            } catch (...) {
            }
        }
    }
    source = "white noise (singularity-music not installed)";
    // The fixed seed repeats the same noise on every run, which keeps figures comparable.
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Stereo s;
    for (size_t i = 0; i < frames; ++i) {
        s.left.push_back(d(rng));
        s.right.push_back(d(rng));
    }
    return s;
}

// Frames before `from` are processed but not timed, to bring the DSP into a given state. `from`
// must be below in.size(), since the divisor is the number of timed frames.
double nsPerFrame(OpenMasteringPreviewDSP& dsp, const Stereo& in, size_t from = 0) {
    const float* channels[2] = {in.left.data(), in.right.data()};
    float sink = 0;
    for (size_t i = 0; i < from; ++i) dsp.processFrame(channels, static_cast<int64_t>(i), 2);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = from; i < in.size(); ++i) {
        dsp.processFrame(channels, static_cast<int64_t>(i), 2);
        sink += dsp.shapedFrame()[0];
    }
    const auto end = std::chrono::steady_clock::now();
    // Using the sum here keeps the compiler from discarding the output reads as unused. A chance
    // match would only print a blank line.
    if (sink == 12345.0f) std::puts("");
    return std::chrono::duration<double, std::nano>(end - start).count() /
           static_cast<double>(in.size() - from);
}

// The share is against the 48 kHz budget: 208.3 ns prints as 1.00 %.
void row(const std::string& name, double ns) {
    std::printf("  %-44s %8s ns/frame  %6s %% of a 48 kHz frame\n", name.c_str(), formatFixed(ns, 1).c_str(),
                formatFixed(100.0 * ns / kFrameBudgetNs, 2).c_str());
}

}  // namespace

int main() {
    std::string source;
    const Stereo music = loadMusic(static_cast<size_t>(kRate * 8), source);
    std::printf("Realtime preview DSP, stereo, %s frames of %s\n",
                formatInteger(static_cast<int64_t>(music.size())).c_str(), source.c_str());

    const MasteringOptions defaults = MasteringOptions::defaultOptions();
    MasteringOptions base = defaults;
    base.ambienceDepth = 40;  // ambience on in every row
    // Loudness, RMS and sample peak are fixed figures, not measured from the loaded music, so the
    // DSP gets the same analysis whichever source was found.
    const OpenPreviewSourceAnalysis analysis{-14.0, 0.15, -0.8};

    struct Variant {
        std::string name;
        std::function<void(MasteringOptions&)> change;
    };
    // Keep the heavy combination last: later sections fetch it with variants.back().
    const std::vector<Variant> variants = {
        {"default options, ambience 40 (natural room)", [](MasteringOptions&) {}},
        {"loudness +6 dB (clipper and limiter push)", [](MasteringOptions& o) { o.loudness += 6; }},
        {"true peak -2 dBTP", [](MasteringOptions& o) { o.truePeakDbTP = -2; }},
        {"bass weight +3", [](MasteringOptions& o) { o.bassWeight += 3; }},
        {"low-mid cleanup +2", [](MasteringOptions& o) { o.lowMidCleanup += 2; }},
        {"air +2", [](MasteringOptions& o) { o.air += 2; }},
        {"presence +2", [](MasteringOptions& o) { o.presence += 2; }},
        {"stereo width +15", [](MasteringOptions& o) { o.stereoWidth += 15; }},
        {"harshness control +4", [](MasteringOptions& o) { o.harshnessControl += 4; }},
        {"vocal focus +3", [](MasteringOptions& o) { o.vocalFocus += 3; }},
        {"mastering strength +3 (compressor)", [](MasteringOptions& o) { o.masteringStrength += 3; }},
        {"mastering strength -3 (expander curve)", [](MasteringOptions& o) { o.masteringStrength -= 3; }},
        {"tone tilt +4", [](MasteringOptions& o) { o.toneTilt += 4; }},
        {"warmth +4", [](MasteringOptions& o) { o.warmth += 4; }},
        {"bass tightness +4", [](MasteringOptions& o) { o.bassTightness += 4; }},
        {"ambience depth 100, soft plate",
         [](MasteringOptions& o) {
             o.ambienceDepth = 100;
             o.ambienceStyle = MasteringAmbienceStyle::softPlate;
         }},
        {"master version denser", [](MasteringOptions& o) { o.dynamics = DynamicsStyle::denser; }},
        {"master version punchier", [](MasteringOptions& o) { o.dynamics = DynamicsStyle::punchier; }},
        {"everything at once",
         [](MasteringOptions& o) {
             // True peak, low-mid cleanup, presence, harshness control, bass tightness and
             // ambience style keep their base values here.
             o.loudness += 6;
             o.bassWeight += 3;
             o.air += 2;
             o.stereoWidth += 15;
             o.vocalFocus += 3;
             o.masteringStrength += 3;
             o.toneTilt += 4;
             o.warmth += 4;
             o.ambienceDepth = 100;
             o.dynamics = DynamicsStyle::denser;
         }},
    };

    {
        const DenormalGuard ftz;
        std::printf("Against the default options as baseline (flush-to-zero on, as on the audio thread):\n");
        // The best of three runs: the machine may be shared, and other work only ever adds time.
        for (const Variant& v : variants) {
            // A new copy for each row, so one variant's change does not leak into the next.
            MasteringOptions wanted = base;
            v.change(wanted);
            double best = 1e300;
            for (int run = 0; run < 3; ++run) {
                OpenMasteringPreviewDSP dsp(wanted, defaults, analysis, 2, kRate);
                best = std::min(best, nsPerFrame(dsp, music));
            }
            row(v.name, best);
        }
        // A control moving: a new target every 0.12 s keeps the glide running all the time.
        MasteringOptions wanted = base;
        variants.back().change(wanted);
        OpenMasteringPreviewDSP gliding(wanted, defaults, analysis, 2, kRate);
        const float* channels[2] = {music.left.data(), music.right.data()};
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < music.size(); ++i) {
            // 0.12 s is 5760 frames. The test also holds at frame 0, so a target is set before the
            // first frame.
            if (i % 5760 == 0) {
                // 5760 leaves remainder 6 when divided by 7, so the tilt runs -3, 3, 2, 1, 0, -1,
                // -2 and repeats; consecutive targets always differ.
                wanted.toneTilt = static_cast<double>(i % 7) - 3.0;
                gliding.updateTargets(wanted, defaults, analysis);
            }
            gliding.processFrame(channels, static_cast<int64_t>(i), 2);
        }
        // The updateTargets calls fall inside the timed span, so their cost is spread over the
        // frames.
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
            static_cast<double>(music.size());
        row("everything at once, glide always running", ns);
    }

    // Silence after music: 2 s of music, then 6 s of digital silence; cost measured on the silence.
    Stereo tail;
    const size_t musicFrames = static_cast<size_t>(2 * kRate);
    // Needs at least 96000 frames of music; the loader's minimum of 192000 covers that.
    tail.left.assign(music.left.begin(), music.left.begin() + static_cast<std::ptrdiff_t>(musicFrames));
    tail.right.assign(music.right.begin(), music.right.begin() + static_cast<std::ptrdiff_t>(musicFrames));
    tail.left.resize(music.size(), 0.0f);
    tail.right.resize(music.size(), 0.0f);
    MasteringOptions everything = base;
    variants.back().change(everything);
    std::printf("Silence after music (everything at once):\n");
    double musicCost;
    {
        const DenormalGuard ftz;
        musicCost = 1e300;
        double ns = 1e300;
        for (int run = 0; run < 3; ++run) {
            OpenMasteringPreviewDSP onMusic(everything, defaults, analysis, 2, kRate);
            musicCost = std::min(musicCost, nsPerFrame(onMusic, music));
            OpenMasteringPreviewDSP dsp(everything, defaults, analysis, 2, kRate);
            // The music part runs untimed to fill the DSP's state, and only the zeros after it are
            // timed.
            ns = std::min(ns, nsPerFrame(dsp, tail, musicFrames));
        }
        row("silence, flush-to-zero on", ns);
        std::printf("  %-44s %8s x the cost on music\n", "ratio", formatFixed(ns / musicCost, 2).c_str());
    }
    {
        // Sits outside the guarded blocks on purpose, and is a single run rather than the best of
        // three.
        OpenMasteringPreviewDSP dsp(everything, defaults, analysis, 2, kRate);
        row("silence, flush-to-zero off (not used)", nsPerFrame(dsp, tail, musicFrames));
    }
    {
        // At 192 kHz the delay lines and look-ahead are four times longer and there are four times the
        // frames per second.
        const DenormalGuard ftz;
        double best = 1e300;
        for (int run = 0; run < 3; ++run) {
            // The samples are not resampled, only processed as if at 192 kHz. The budget is then
            // 5208.3 ns, so this section prints its own line instead of calling row.
            OpenMasteringPreviewDSP dsp(everything, defaults, analysis, 2, 192000.0);
            best = std::min(best, nsPerFrame(dsp, music));
        }
        std::printf("At 192 kHz (everything at once):\n  %-44s %8s ns/frame  %6s %% of a 192 kHz frame\n",
                    "everything at once", formatFixed(best, 1).c_str(),
                    formatFixed(100.0 * best / (1e9 / 192000.0), 2).c_str());
    }
    return 0;
}
