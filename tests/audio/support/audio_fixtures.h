#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/pcm_buffer.h"

namespace zantoro::testing {

// A fresh folder below the system temporary folder, removed with everything in it on destruction.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Planar buffers of generated signals.
PcmBuffer sineBuffer(double sampleRate, uint32_t channels, double seconds, double frequency,
                     double amplitude);
PcmBuffer noiseBuffer(double sampleRate, uint32_t channels, double seconds, double amplitude,
                      uint32_t seed = 1);
// Harmonic tones with a slow level envelope and a little noise: closer to music than a sine.
PcmBuffer musicLikeBuffer(double sampleRate, uint32_t channels, double seconds, double amplitude,
                          uint32_t seed = 7);
PcmBuffer silenceBuffer(double sampleRate, uint32_t channels, uint32_t frames);
// Everything after `frames` in `source` dropped / `other` appended (same rate and channels).
PcmBuffer concatenate(const PcmBuffer& first, const PcmBuffer& second);

// Little-endian byte building for hand-made files.
struct ByteWriter {
    std::vector<uint8_t> bytes;
    ByteWriter& text(const char* fourCC);
    ByteWriter& u16(uint32_t value);
    ByteWriter& u32(uint64_t value);
    ByteWriter& f32(float value);
    ByteWriter& raw(const std::vector<uint8_t>& more);
};

// A canonical float32 WAV (44-byte header) of interleaved samples, built by hand.
std::vector<uint8_t> handMadeFloatWav(uint32_t sampleRate, uint16_t channels,
                                      const std::vector<float>& interleaved);

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readFile(const std::filesystem::path& path);

// Writes a buffer with libsndfile in the given major format and subtype (SF_FORMAT_* values).
void writeWithSndFile(const std::filesystem::path& path, const PcmBuffer& buffer, int format);

// libebur128's integrated loudness of a buffer (the independent oracle).
double ebur128IntegratedLoudness(const PcmBuffer& buffer);

}  // namespace zantoro::testing
