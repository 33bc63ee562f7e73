/*
 * Writes float PCM buffers as canonical WAV bytes and builds clips from audio files. Writing goes
 * through checkedSizes before fillHeader, so a buffer whose sizes do not fit the 32-bit header
 * fields throws before a byte is laid down. Reading opens a reader, rejects empty results, then
 * measures the decoded samples for peak, RMS and loudness. A whole file becomes a clip through
 * makeCompleteClip, while loadWindow fills the properties itself, because its curves must be
 * placed on the timeline of the whole track.
 */
#include "audio/float32_wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "audio/audio_errors.h"
#include "audio/audio_file_reader.h"
#include "audio/integrated_loudness.h"
#include "audio/timeline_frames.h"

namespace zantoro {
namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

// Low byte first, as RIFF wants, whatever the byte order of the machine. Higher bits are dropped
// silently, so the value must already fit in 16 bits.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Figures that have passed checkedSizes. They stay 64 bits wide so that the sums and products
// fillHeader makes from them cannot wrap.
struct WavSizes {
    uint64_t dataSize;
    uint64_t rate;
};

WavSizes checkedSizes(const PcmBuffer& buffer) {
    const uint64_t frames = buffer.frameLength();
    const uint64_t channels = buffer.channelCount();
    if (frames == 0 || channels == 0 || !buffer.hasFloatChannelData())
        throw audio_errors::float32BufferEmpty();
    // The rate is checked before it is converted: NaN, infinite or huge rates cannot become an integer,
    // and a rate that rounds to 0 Hz would make a file no reader accepts.
    const double rate = std::round(buffer.sampleRate());
    // The negated comparison also catches NaN, for which every comparison is false. A rate of 0.4
    // rounds to 0 and throws, while 0.5 rounds to 1 and passes.
    if (!(rate >= 1.0) || rate > static_cast<double>(kU32Max)) throw audio_errors::float32WavTooLarge();
    const uint64_t dataSize = frames * channels * 4;
    // The RIFF size leaves out its own 8 bytes of tag and size, so it is 44 - 8 = 36 more than the
    // samples: 48000 stereo frames give 384000 data bytes and 384036 here.
    const uint64_t riffSize = dataSize + 36;
    const uint64_t byteRate = channels * static_cast<uint64_t>(rate) * 4;
    if (riffSize > kU32Max || dataSize > kU32Max || byteRate > kU32Max)
        throw audio_errors::float32WavTooLarge();
    // The bytes per frame go into a 16-bit field: 16383 * 4 = 65532 still fits, 16384 * 4 = 65536
    // would be stored as 0.
    if (channels > 16383) throw audio_errors::float32WavTooLarge();
    return {dataSize, static_cast<uint64_t>(rate)};
}

// Needs 44 writable bytes at h and sizes that come from checkedSizes; nothing is checked again
// here.
void fillHeader(uint8_t* h, uint32_t channels, const WavSizes& sizes) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, sizes.dataSize + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 3);
    put16(h + 22, channels);
    put32(h + 24, sizes.rate);
    put32(h + 28, uint64_t{channels} * sizes.rate * 4);
    put16(h + 32, channels * 4);
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, sizes.dataSize);
}

}  // namespace

// Shares the checks and the header code with float32WavData, so it throws for the same buffers and
// equals the first 44 bytes of that image.
std::array<uint8_t, 44> canonicalFloat32WavHeader(const PcmBuffer& buffer) {
    const WavSizes sizes = checkedSizes(buffer);
    std::array<uint8_t, 44> header{};
    fillHeader(header.data(), buffer.channelCount(), sizes);
    return header;
}

WavImage Float32AudioClip::float32WavData(const PcmBuffer& buffer) {
    const WavSizes sizes = checkedSizes(buffer);
    const uint32_t channels = buffer.channelCount();
    const std::size_t frames = buffer.frameLength();
    auto image = std::make_shared<std::vector<uint8_t>>();
    image->resize(44 + static_cast<std::size_t>(sizes.dataSize));
    uint8_t* bytes = image->data();
    fillHeader(bytes, channels, sizes);
    uint8_t* samples = bytes + 44;
    if (buffer.isInterleaved() || channels == 1) {
        // Interleaved memory, or one planar channel, already is the file's sample order.
        std::memcpy(samples, buffer.data(), static_cast<std::size_t>(sizes.dataSize));
    } else {
        float* out = reinterpret_cast<float*>(samples);  // the block comes from operator new: aligned
        for (uint32_t c = 0; c < channels; ++c) {
            const float* in = buffer.channelData(c);
            float* destination = out + c;
            // Weaves one planar channel into the interleaved order: for stereo, frame 3 of channel
            // 1 lands at index 3 * 2 + 1 = 7.
            for (std::size_t f = 0; f < frames; ++f) destination[f * channels] = in[f];
        }
    }
    return image;
}

Float32AudioClipPtr makeCompleteClip(PcmBuffer buffer, std::string fileExtension,
                                     std::optional<std::filesystem::path> canonicalFloat32WavURL) {
    Float32AudioClip::Properties p;
    p.id = Uuid::random();
    WaveformAndLevels levels = Float32AudioClip::waveformAndLevels(buffer, Float32AudioClip::kBucketCount);
    p.waveformValues = std::move(levels.waveformValues);
    p.rmsWaveformValues = std::move(levels.rmsWaveformValues);
    p.samplePeakDbFS = levels.samplePeakDbFS;
    p.rms = levels.rms;
    p.integratedLufs = integratedLoudness(buffer);
    p.duration = buffer.duration();
    p.availableStartTime = 0;
    p.availableDuration = p.duration;
    p.isComplete = true;
    p.fileExtension = std::move(fileExtension);
    p.canonicalFloat32WavURL = std::move(canonicalFloat32WavURL);
    // Moved last, since the levels, the loudness and the duration above are all read from this
    // buffer.
    p.pcmBuffer = std::move(buffer);
    return std::make_shared<const Float32AudioClip>(std::move(p));
}

Float32AudioClipPtr Float32AudioClip::loadFloat32Wav(const std::filesystem::path& path,
                                                     std::string fileExtension, bool remembersURL) {
    auto reader = AudioFileReader::open(path);
    if (reader->lengthFrames() <= 0) throw audio_errors::float32WavNotDecoded();
    auto buffer = readRemainingFrames(*reader);
    // A header that promised frames the file does not hold yields no clip rather than an empty one.
    if (!buffer || buffer->frameLength() == 0) throw audio_errors::float32WavNotDecoded();
    std::optional<std::filesystem::path> url;
    // The ffmpeg import passes false here, because its output file is deleted with the work folder
    // and a remembered path would point at nothing.
    if (remembersURL) url = path;
    return makeCompleteClip(std::move(*buffer), std::move(fileExtension), std::move(url));
}

Float32AudioClipPtr Float32AudioClip::loadWindow(const std::filesystem::path& path, std::string fileExtension,
                                                 double startTime, double duration) {
    auto reader = AudioFileReader::open(path);
    const double rate = rateForDivision(reader->sampleRate());
    const int64_t length = reader->lengthFrames();
    const uint64_t available0 = static_cast<uint64_t>(std::max<int64_t>(length, 0));

    // Times outside the contract (NaN, infinite, beyond 64 bits) are clamped rather than trapped on.
    const double wanted = std::ceil(duration * rate);
    // NaN, zero and negative lengths fail both comparisons below and keep this one frame.
    uint64_t requested = 1;
    if (wanted >= static_cast<double>(kU32Max))
        requested = kU32Max;
    else if (wanted > 1)
        requested = static_cast<uint64_t>(wanted);

    // The window starts at the frame the start time lies in, by the rule the player places it with.
    uint64_t startFrame = static_cast<uint64_t>(frameAtTime(startTime, rate));
    // The length is tested first because available0 - 1 would wrap for an empty file. A start past
    // the end moves to the last frame: with 1000 frames, 5000 becomes 999 and one frame is left.
    startFrame = length <= 0 ? 0 : std::min<uint64_t>(startFrame, available0 - 1);

    const uint64_t available = available0 - startFrame;
    if (available == 0) throw audio_errors::float32PreviewNotDecoded();
    // The 32-bit limit keeps the cast in the read call below lossless.
    const uint64_t count = std::min({requested, available, kU32Max});

    reader->seek(static_cast<int64_t>(startFrame));
    auto buffer = readFrames(*reader, static_cast<uint32_t>(count));
    if (!buffer || buffer->frameLength() == 0) throw audio_errors::float32PreviewNotDecoded();

    Properties p;
    p.id = Uuid::random();
    double availableStart = timeAtFrame(static_cast<int64_t>(startFrame), rate);
    if (!std::isfinite(availableStart) || availableStart < 0) availableStart = 0;
    p.availableStartTime = availableStart;
    p.availableDuration = buffer->duration();
    const double wholeDuration = timeAtFrame(static_cast<int64_t>(available0), rate);
    // The larger of the two, so the window never reaches past the duration the clip reports.
    p.duration = std::max(wholeDuration, p.availableStartTime + p.availableDuration);
    // Complete only if the window starts at frame 0 and asked for at least every frame of the
    // file.
    p.isComplete = startFrame == 0 && available0 <= requested;

    WaveformAndLevels levels = waveformAndLevels(*buffer, kBucketCount);
    if (!p.isComplete) {
        // The curves cover just the window so far, so they are squeezed into its share of the
        // track: 30 s from second 30 of a 120 s track gives the fractions 0.25 and 0.25. The floor
        // of 0.001 prevents a division by zero.
        const double span = std::max(p.duration, 0.001);
        levels.waveformValues =
            cropWaveform(levels.waveformValues, p.availableStartTime / span, p.availableDuration / span);
        levels.rmsWaveformValues =
            cropWaveform(levels.rmsWaveformValues, p.availableStartTime / span, p.availableDuration / span);
    }
    p.waveformValues = std::move(levels.waveformValues);
    p.rmsWaveformValues = std::move(levels.rmsWaveformValues);
    p.samplePeakDbFS = levels.samplePeakDbFS;
    p.rms = levels.rms;
    p.integratedLufs = integratedLoudness(*buffer);
    p.fileExtension = std::move(fileExtension);
    p.pcmBuffer = std::move(*buffer);
    return std::make_shared<const Float32AudioClip>(std::move(p));
}

}  // namespace zantoro
