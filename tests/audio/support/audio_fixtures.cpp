/*
 * Builds the inputs and second opinions that the audio tests rely on: temporary folders, synthetic
 * PcmBuffers, WAV bytes, files and a libebur128 reading. The signal functions allocate through
 * planar, which throws on failure, and write their samples by frame index; the random ones start
 * from a seed, so a rerun sees the same signal. ByteWriter assembles little-endian bytes for
 * handMadeFloatWav, giving a WAV that doesn't depend on libsndfile, while writeWithSndFile goes
 * through that library.
 */
#include "audio/support/audio_fixtures.h"

#include <ebur128.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <stdexcept>

#include "platform/uuid.h"

namespace zantoro::testing {

TemporaryFolder::TemporaryFolder() {
    path_ = std::filesystem::temp_directory_path() / ("zantoro-audio-test-" + Uuid::random().text());
    std::filesystem::create_directories(path_);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // A test may have taken rights away from the folder, and remove_all needs them to empty it.
    // Both calls use the error_code form, as an exception leaving a destructor would end the
    // program.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

namespace {
PcmBuffer planar(double sampleRate, uint32_t channels, uint32_t frames) {
    auto buffer = PcmBuffer::allocate(sampleRate, channels, frames);
    if (!buffer) throw std::runtime_error("fixture allocation failed");
    buffer->setFrameLength(frames);
    return std::move(*buffer);
}
uint32_t frameCount(double sampleRate, double seconds) {
    // Rounded, since a product of rate and seconds may land just under a whole number, and a plain
    // cast would then lose a frame.
    return static_cast<uint32_t>(std::llround(sampleRate * seconds));
}
}  // namespace

PcmBuffer sineBuffer(double sampleRate, uint32_t channels, double seconds, double frequency,
                     double amplitude) {
    PcmBuffer buffer = planar(sampleRate, channels, frameCount(sampleRate, seconds));
    for (uint32_t f = 0; f < buffer.frameLength(); ++f) {
        const float v =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * f / sampleRate));
        for (uint32_t c = 0; c < channels; ++c) buffer.setSample(c, f, v);
    }
    return buffer;
}

PcmBuffer noiseBuffer(double sampleRate, uint32_t channels, double seconds, double amplitude, uint32_t seed) {
    PcmBuffer buffer = planar(sampleRate, channels, frameCount(sampleRate, seconds));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Each channel is drawn in full before the next, so channels differ from one another, and
    // asking for more channels leaves the first ones unchanged.
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t f = 0; f < buffer.frameLength(); ++f)
            buffer.setSample(c, f, static_cast<float>(amplitude) * uniform(random));
    }
    return buffer;
}

PcmBuffer musicLikeBuffer(double sampleRate, uint32_t channels, double seconds, double amplitude,
                          uint32_t seed) {
    PcmBuffer buffer = planar(sampleRate, channels, frameCount(sampleRate, seconds));
    std::mt19937 random(seed);
    std::normal_distribution<double> gaussian(0.0, 1.0);
    const double notes[] = {110.0, 164.8, 220.0, 277.2, 329.6, 440.0};
    for (uint32_t f = 0; f < buffer.frameLength(); ++f) {
        const double t = f / sampleRate;
        const double envelope = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 0.7 * t);
        for (uint32_t c = 0; c < channels; ++c) {
            double v = 0;
            for (int n = 0; n < 6; ++n) {
                // n covers all six notes whatever the offset, so the same chord sounds throughout;
                // the half-second step and the channel only pair the notes with other phases.
                const double note = notes[(n + static_cast<int>(t * 2) + c) % 6];
                for (int harmonic = 1; harmonic <= 4; ++harmonic) {
                    v += std::sin(2 * std::numbers::pi * note * harmonic * t + n + c) / (harmonic * 6.0);
                }
            }
            v += 0.05 * gaussian(random);
            // The harmonics sum to at most 1 + 1/2 + 1/3 + 1/4 = 2.083, so the tones stay within
            // about 1.04 x amplitude, with the noise on top.
            buffer.setSample(c, f, static_cast<float>(amplitude * envelope * v * 0.5));
        }
    }
    return buffer;
}

PcmBuffer silenceBuffer(double sampleRate, uint32_t channels, uint32_t frames) {
    // No samples are written: silence rests on allocate handing out zeroed memory.
    return planar(sampleRate, channels, frames);
}

PcmBuffer concatenate(const PcmBuffer& first, const PcmBuffer& second) {
    // Rate and channel count come from the first buffer; the second must have the same rate and at
    // least as many channels.
    PcmBuffer buffer =
        planar(first.sampleRate(), first.channelCount(), first.frameLength() + second.frameLength());
    for (uint32_t c = 0; c < first.channelCount(); ++c) {
        for (uint32_t f = 0; f < first.frameLength(); ++f) buffer.setSample(c, f, first.sample(c, f));
        for (uint32_t f = 0; f < second.frameLength(); ++f)
            buffer.setSample(c, first.frameLength() + f, second.sample(c, f));
    }
    return buffer;
}

ByteWriter& ByteWriter::text(const char* fourCC) {
    bytes.insert(bytes.end(), fourCC, fourCC + std::strlen(fourCC));
    return *this;
}
ByteWriter& ByteWriter::u16(uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}
ByteWriter& ByteWriter::u32(uint64_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
}
ByteWriter& ByteWriter::f32(float value) {
    uint32_t bits;
    // Copies the bit pattern instead of converting the number: 1.0f goes out as 00 00 80 3F.
    std::memcpy(&bits, &value, 4);
    return u32(bits);
}
ByteWriter& ByteWriter::raw(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

std::vector<uint8_t> handMadeFloatWav(uint32_t sampleRate, uint16_t channels,
                                      const std::vector<float>& interleaved) {
    const uint32_t dataSize = static_cast<uint32_t>(interleaved.size() * 4);
    ByteWriter w;
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk, 8 for the
    // data header, then the samples. 200 floats give a data size of 800 and a RIFF size of 836, in
    // a file of 844 bytes.
    w.text("RIFF").u32(dataSize + 36).text("WAVE");
    w.text("fmt ")
        .u32(16)
        .u16(3)
        .u16(channels)
        .u32(sampleRate)
        .u32(uint64_t{sampleRate} * channels * 4)
        .u16(channels * 4)
        .u16(32);
    w.text("data").u32(dataSize);
    for (float v : interleaved) w.f32(v);
    return w.bytes;
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("fixture write failed: " + path.string());
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A file that can't be opened reads as an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void writeWithSndFile(const std::filesystem::path& path, const PcmBuffer& buffer, int format) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(buffer.sampleRate());
    info.channels = static_cast<int>(buffer.channelCount());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // No handle exists after a failed open, so a null pointer asks the library for its general
    // error text.
    if (!file) throw std::runtime_error(std::string("sf_open for writing failed: ") + sf_strerror(nullptr));
    std::vector<float> interleaved(std::size_t{buffer.frameLength()} * buffer.channelCount());
    for (uint32_t f = 0; f < buffer.frameLength(); ++f) {
        for (uint32_t c = 0; c < buffer.channelCount(); ++c)
            interleaved[std::size_t{f} * buffer.channelCount() + c] = buffer.sample(c, f);
    }
    // The count is in frames, not single floats; closing the file then completes the header.
    sf_writef_float(file, interleaved.data(), buffer.frameLength());
    sf_close(file);
}

double ebur128IntegratedLoudness(const PcmBuffer& buffer) {
    ebur128_state* state =
        ebur128_init(buffer.channelCount(), static_cast<unsigned long>(buffer.sampleRate()), EBUR128_MODE_I);
    std::vector<float> interleaved(std::size_t{buffer.frameLength()} * buffer.channelCount());
    for (uint32_t f = 0; f < buffer.frameLength(); ++f) {
        for (uint32_t c = 0; c < buffer.channelCount(); ++c)
            interleaved[std::size_t{f} * buffer.channelCount() + c] = buffer.sample(c, f);
    }
    ebur128_add_frames_float(state, interleaved.data(), buffer.frameLength());
    double loudness = 0;
    ebur128_loudness_global(state, &loudness);
    // Takes the address of the pointer, frees the state and sets the pointer to null.
    ebur128_destroy(&state);
    return loudness;
}

}  // namespace zantoro::testing
