#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/dynamics_style.h"
#include "model/premium_finishing_pack.h"

namespace zantoro::testing {

enum class TestSignal {
    music,       // pink-ish noise bed, kick, hat and a tone: a crude stand-in for a mix
    sine,        // 1 kHz at -12 dBFS
    clipped,     // the music pushed 6 dB into a hard clip
    silent,      // digital silence
    nearSilent,  // a -80 dBFS sine (gated out by the loudness meter)
};

// Paul Kellet's pink filter: white noise in, pink noise out (about unity level per octave band).
class PinkFilter {
public:
    double operator()(double white) {
        b0_ = 0.99886 * b0_ + white * 0.0555179;
        b1_ = 0.99332 * b1_ + white * 0.0750759;
        b2_ = 0.96900 * b2_ + white * 0.1538520;
        b3_ = 0.86650 * b3_ + white * 0.3104856;
        b4_ = 0.55000 * b4_ + white * 0.5329522;
        b5_ = -0.7616 * b5_ - white * 0.0168980;
        const double pink = b0_ + b1_ + b2_ + b3_ + b4_ + b5_ + b6_ + white * 0.5362;
        b6_ = white * 0.115926;
        return pink;
    }

private:
    double b0_ = 0, b1_ = 0, b2_ = 0, b3_ = 0, b4_ = 0, b5_ = 0, b6_ = 0;
};

// Generated, deterministic material: `channels` channels of `seconds` at `rate`.
PcmBuffer generateSignal(TestSignal kind, double rate, double seconds, uint32_t channels = 2);
Float32AudioClipPtr clipOf(TestSignal kind, double rate, double seconds, uint32_t channels = 2);

// One of the shipped finishing packs, from the build's resources.
PremiumFinishingPack shippedPack(DynamicsStyle style = DynamicsStyle::moreDynamic);

std::filesystem::path systemFFmpeg();  // /usr/bin/ffmpeg
std::filesystem::path systemFFprobe();

// FFmpeg's own EBU R128 meter with true peak on, run on a file.
struct MeterReading {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};
MeterReading measureFile(const std::filesystem::path& file);
// The clip written as canonical float32 WAV to a temporary file and measured.
MeterReading measureClip(const Float32AudioClip& clip);

// ffprobe's view of a file's first audio stream.
struct ProbedStream {
    std::string codecName;
    int sampleRate = 0;
    int channels = 0;
    std::string sampleFormat;
    int bitsPerRawSample = 0;
    int64_t bitRate = 0;  // the container's bit rate, bits per second
    double durationSeconds = 0;
    // The stream's own stated length: duration_ts ticks of time_base (numerator / denominator) seconds.
    int64_t durationTs = 0;
    int64_t timeBaseNumerator = 0, timeBaseDenominator = 0;
};
ProbedStream probeFile(const std::filesystem::path& file);

// The lag (in frames) at which `candidate` best matches `reference` (differentiated mono sums), searched in
// -maxLag...maxLag over the first `window` frames.
int64_t bestLag(const PcmBuffer& reference, const PcmBuffer& candidate, int64_t maxLag, int64_t window);

// A private application-support root for the test's lifetime.
class ScopedAppSupportRoot {
public:
    ScopedAppSupportRoot();
    ~ScopedAppSupportRoot();
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path folder(const std::string& name) const { return root_ / "Zantoro" / name; }
    // Entries inside <root>/Zantoro/<name> (0 when the folder does not exist).
    size_t entryCount(const std::string& name) const;

private:
    std::filesystem::path root_;
};

// A fresh temporary folder removed at the end of the scope.
class ScopedTemporaryFolder {
public:
    ScopedTemporaryFolder();
    ~ScopedTemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readBytes(const std::filesystem::path& file);

}  // namespace zantoro::testing

namespace zantoro::testing {

// libebur128's reading of a buffer: integrated loudness and the largest true peak over the channels (dBTP).
MeterReading libebur128Reading(const PcmBuffer& buffer);

}  // namespace zantoro::testing

namespace zantoro::testing {

// A folder in which nothing can be created, renamed or removed for the guard's lifetime (also for root,
// through the immutable attribute).
class ScopedUnwritableFolder {
public:
    explicit ScopedUnwritableFolder(std::filesystem::path folder);
    ~ScopedUnwritableFolder();
    bool isActive() const { return active_; }

private:
    std::filesystem::path folder_;
    bool active_ = false;
    bool immutable_ = false;
};

}  // namespace zantoro::testing
