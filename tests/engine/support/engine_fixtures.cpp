/*
 * Supplies the engine tests with repeatable signals, loudness and stream measurements, and scoped
 * changes to the file system. Signals are computed from fixed seeds and formulas, so two calls
 * with the same arguments in one build give equal buffers. Measurements either run the system's
 * ffmpeg tools on a file and parse their text, or feed samples straight to libebur128. A clip is
 * therefore first written to a temporary folder. The scoped types make their change in the
 * constructor and undo it in the destructor, so their declaration order matters when one works
 * inside another's folder.
 */
#include "engine/support/engine_fixtures.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "audio/ffmpeg_runner.h"
#include "engine/final_pass.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/atomic_file.h"
#include "platform/number_format.h"
#include "platform/resource_bundle.h"
#include "platform/uuid.h"

namespace zantoro::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Amplitude decibels, 20 per factor of ten: 6 dB gives about 1.995, -12 dB about 0.251 and -80 dB
// 0.0001.
double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

// Mixes pink noise, a kick, a hat and two steady sines. Each frame draws twice from the one
// generator, first for the pink noise and then for the hat; changing the order or number of draws
// changes the whole signal.
std::vector<float> musicChannel(double rate, size_t frames, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> white(-1.0, 1.0);
    std::vector<float> out(frames);
    PinkFilter pinkFilter;
    const double beat = 0.5;  // 120 bpm
    for (size_t i = 0; i < frames; ++i) {
        const double t = i / rate;
        const double pink = pinkFilter(white(random)) * 0.11;
        const double inBeat = std::fmod(t, beat);
        // The kick restarts on each beat from phase zero. Its decay has reached exp(-4.5), about
        // 0.011, by the end of the half second, so the restart makes almost no click.
        const double kick =
            std::sin(2 * kPi * (50 + 60 * std::exp(-inBeat * 30)) * inBeat) * std::exp(-inBeat * 9);
        // Shifted by half a beat: the hat peaks at 0.25 s, 0.75 s and so on, between the kicks.
        const double inHat = std::fmod(t + beat / 2, beat);
        const double hat = white(random) * std::exp(-inHat * 60) * 0.25;
        const double tone = 0.12 * std::sin(2 * kPi * 220 * t) + 0.06 * std::sin(2 * kPi * 660 * t + 0.3);
        out[i] = static_cast<float>(0.25 * pink + 0.55 * kick + hat + tone);
    }
    return out;
}

}  // namespace

PcmBuffer generateSignal(TestSignal kind, double rate, double seconds, uint32_t channels) {
    // Rounded, not truncated, so a product that lands just under a whole number does not lose a
    // frame.
    const size_t frames = static_cast<size_t>(std::llround(rate * seconds));
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames, 0.0f));
    for (uint32_t c = 0; c < channels; ++c) {
        switch (kind) {
            case TestSignal::music:
            case TestSignal::clipped: {
                // The seed differs per channel, so the noise and hats differ while kick and tone
                // are identical. A stereo signal thus has both a strong mid and a non-zero side.
                data[c] = musicChannel(rate, frames, 17 + c);
                if (kind == TestSignal::clipped) {
                    // After the gain of about 1.995, every sample whose magnitude was above
                    // roughly 0.496 sits flat at 0.99, which gives real clipped runs just below
                    // full scale.
                    for (float& s : data[c])
                        s = std::clamp(s * static_cast<float>(dbToGain(6)), -0.99f, 0.99f);
                }
                break;
            }
            case TestSignal::sine:
            case TestSignal::nearSilent: {
                const double amplitude = dbToGain(kind == TestSignal::sine ? -12 : -80);
                for (size_t i = 0; i < frames; ++i) {
                    // The product is a double from its first factor on, so the frame index cannot
                    // overflow in it. At 48000 Hz one cycle takes 48 frames.
                    data[c][i] = static_cast<float>(amplitude * std::sin(2 * kPi * 1000 * i / rate));
                }
                break;
            }
            // The buffers were filled with zeros when they were allocated.
            case TestSignal::silent:
                break;
        }
    }
    return *PcmBuffer::fromChannels(rate, data);
}

Float32AudioClipPtr clipOf(TestSignal kind, double rate, double seconds, uint32_t channels) {
    return Float32AudioClip::fromBuffer(generateSignal(kind, rate, seconds, channels), "wav");
}

PremiumFinishingPack shippedPack(DynamicsStyle style) {
    const ResourceBundle bundle(std::filesystem::path(ZANTORO_TEST_RESOURCES).parent_path(),
                                std::filesystem::path(ZANTORO_TEST_RESOURCES));
    return loadFinishingPack(style, bundle);
}

std::filesystem::path systemFFmpeg() {
    return "/usr/bin/ffmpeg";
}
std::filesystem::path systemFFprobe() {
    return "/usr/bin/ffprobe";
}

// The ebur128 filter reports through the log, hence the parse of standard error. Per-frame lines
// are moved to the verbose level and progress is switched off, which leaves the summary easy to
// find; the null output discards the audio.
MeterReading measureFile(const std::filesystem::path& file) {
    const FFmpegOutput output =
        runFFmpeg(systemFFmpeg(), {"-hide_banner", "-nostats", "-nostdin", "-i", file.string(), "-af",
                                   "ebur128=peak=true:framelog=verbose", "-f", "null", "-"});
    const Ebur128Summary summary = parseEbur128Summary(output.standardError);
    return {summary.integratedLufs, summary.truePeakDbtp};
}

// The folder must outlive the measurement: it is deleted only after the reading has been built for
// the return.
MeterReading measureClip(const Float32AudioClip& clip) {
    ScopedTemporaryFolder folder;
    const std::filesystem::path file = folder.path() / "clip.wav";
    const WavImage image = clip.canonicalFloat32WavData();
    writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    return measureFile(file);
}

// ffprobe writes some numbers as JSON strings and others as JSON numbers, and each default has the
// type expected for its field. The default covers a missing key only; a key of the wrong type
// throws, as does a file without an audio stream.
ProbedStream probeFile(const std::filesystem::path& file) {
    const FFmpegOutput output =
        runFFmpeg(systemFFprobe(), {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                    "stream=codec_name,sample_rate,channels,sample_fmt,bits_per_sample,bits_"
                                    "per_raw_sample,duration_ts,time_base:format=duration,"
                                    "bit_rate",
                                    "-of", "json", file.string()});
    const nlohmann::json root = nlohmann::json::parse(output.standardOutput);
    const nlohmann::json& stream = root.at("streams").at(0);
    ProbedStream probed;
    probed.codecName = stream.value("codec_name", "");
    probed.sampleRate = static_cast<int>(parseInt64(stream.value("sample_rate", "0")).value_or(0));
    probed.channels = stream.value("channels", 0);
    probed.sampleFormat = stream.value("sample_fmt", "");
    const int bitsPerSample = stream.value("bits_per_sample", 0);
    const int rawBits = static_cast<int>(parseInt64(stream.value("bits_per_raw_sample", "0")).value_or(0));
    // The raw depth wins when it is stated and positive; otherwise the storage size stands in for
    // it.
    probed.bitsPerRawSample = rawBits > 0 ? rawBits : bitsPerSample;
    probed.durationTs = stream.value("duration_ts", int64_t{0});
    const std::string timeBase = stream.value("time_base", "");
    // A text such as 1/48000 splits into 1 and 48000; without a slash both fields keep their
    // initial values.
    if (const size_t slash = timeBase.find('/'); slash != std::string::npos) {
        probed.timeBaseNumerator = parseInt64(timeBase.substr(0, slash)).value_or(0);
        probed.timeBaseDenominator = parseInt64(timeBase.substr(slash + 1)).value_or(0);
    }
    const nlohmann::json& format = root.at("format");
    probed.durationSeconds = parseDouble(format.value("duration", "0")).value_or(0);
    probed.bitRate = parseInt64(format.value("bit_rate", "0")).value_or(0);
    return probed;
}

// Returns the shift, in frames, at which the candidate best matches the reference, by plain
// cross-correlation over every lag from -maxLag to maxLag. Positive means the candidate is late: a
// click at frame 100 of the reference and 148 of the candidate gives 48. The cost grows with
// window times the number of lags.
int64_t bestLag(const PcmBuffer& reference, const PcmBuffer& candidate, int64_t maxLag, int64_t window) {
    const auto mono = [](const PcmBuffer& b) {
        // First differences of the mono sum: the highs carry the timing; the lows are phase-shifted by
        // every IIR filter of the chain and would blur the peak.
        std::vector<double> out(b.frameLength());
        double previous = 0;
        for (uint32_t i = 0; i < b.frameLength(); ++i) {
            double sum = 0;
            for (uint32_t c = 0; c < b.channelCount(); ++c) sum += b.sample(c, i);
            sum /= b.channelCount();
            out[i] = sum - previous;
            previous = sum;
        }
        return out;
    };
    const std::vector<double> a = mono(reference);
    const std::vector<double> b = mono(candidate);
    int64_t best = 0;
    double bestScore = -1e300;
    for (int64_t lag = -maxLag; lag <= maxLag; ++lag) {
        double score = 0;
        // Starting at maxLag keeps i + lag from going below zero even at the most negative lag, so
        // each lag is scored from the same reference frames.
        for (int64_t i = maxLag; i < window + maxLag && i < static_cast<int64_t>(a.size()); ++i) {
            const int64_t j = i + lag;
            if (j < 0 || j >= static_cast<int64_t>(b.size())) continue;
            score += a[i] * b[j];
        }
        // Strictly greater, so the earliest of equal scores stays. Silent input scores 0
        // everywhere and yields -maxLag, not 0.
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// The random name keeps tests that run at the same time out of each other's folders.
ScopedAppSupportRoot::ScopedAppSupportRoot()
    : root_(std::filesystem::temp_directory_path() / ("zantoro-support-" + Uuid::random().text())) {
    std::filesystem::create_directories(root_);
    setAppSupportRootForTesting(root_);
}

ScopedAppSupportRoot::~ScopedAppSupportRoot() {
    // The override is cleared before its folder disappears. It goes back to none, not to an
    // earlier root, so these scopes must not be nested.
    setAppSupportRootForTesting(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

// Counts direct entries only, subfolders included as one each; a folder that was not created yet
// counts as 0.
size_t ScopedAppSupportRoot::entryCount(const std::string& name) const {
    std::error_code ec;
    const auto folder = root_ / "Zantoro" / name;
    if (!std::filesystem::exists(folder, ec)) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

ScopedTemporaryFolder::ScopedTemporaryFolder()
    : path_(std::filesystem::temp_directory_path() / ("zantoro-test-" + Uuid::random().text())) {
    std::filesystem::create_directories(path_);
}

ScopedTemporaryFolder::~ScopedTemporaryFolder() {
    // The error code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the test program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zantoro::testing

#include <ebur128.h>

namespace zantoro::testing {

// Measures the samples in memory, without ffmpeg, so it can serve as a second opinion on its
// figures. Both modes must be requested at the start, since the library computes only what it was
// initialised for.
MeterReading libebur128Reading(const PcmBuffer& buffer) {
    ebur128_state* state =
        ebur128_init(buffer.channelCount(), static_cast<unsigned long>(buffer.sampleRate()),
                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved(static_cast<size_t>(buffer.frameLength()) * buffer.channelCount());
    for (uint32_t i = 0; i < buffer.frameLength(); ++i) {
        for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
            // Frame by frame, as the library expects: in stereo, frame 2 of channel 1 lands at
            // index 5. The call below takes the number of frames, not of samples.
            interleaved[static_cast<size_t>(i) * buffer.channelCount() + c] = buffer.sample(c, i);
        }
    }
    ebur128_add_frames_float(state, interleaved.data(), buffer.frameLength());
    MeterReading reading;
    ebur128_loudness_global(state, &reading.integratedLufs);
    double peak = 0;
    for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
        double p = 0;
        ebur128_true_peak(state, c, &p);
        peak = std::max(peak, p);
    }
    // The library's peak is linear: 1.0 becomes 0 dB and 0.5 about -6.02 dB. Silence has no
    // logarithm and is reported as minus infinity.
    reading.truePeakDbtp = peak > 0 ? 20 * std::log10(peak) : -std::numeric_limits<double>::infinity();
    ebur128_destroy(&state);
    return reading;
}

}  // namespace zantoro::testing

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zantoro::testing {
namespace {

// Reads the flags first and changes a single bit, so the folder's other attributes survive.
// Returns false when the folder cannot be opened, the file system lacks these flags, or the
// process may not set them.
bool setImmutable(const std::filesystem::path& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

// Root ignores permission bits, so for it the folder is made immutable instead; other users just
// lose the write bits. If neither works, active_ stays false and the folder is still writable.
ScopedUnwritableFolder::ScopedUnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    if (::geteuid() == 0) {
        immutable_ = setImmutable(folder_, true);
        active_ = immutable_;
    } else {
        active_ = ::chmod(folder_.c_str(), 0555) == 0;
    }
}

// An immutable folder cannot be emptied or deleted, so this must run before its owner removes it:
// declare this object after the temporary folder. The mode becomes 0755 whatever it was before.
ScopedUnwritableFolder::~ScopedUnwritableFolder() {
    if (immutable_) {
        setImmutable(folder_, false);
    } else if (active_) {
        ::chmod(folder_.c_str(), 0755);
    }
}

}  // namespace zantoro::testing
