#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "audio/float32_audio_clip.h"
#include "audio/pcm_buffer.h"

namespace zantoro {

// The 44-byte header of the canonical float32 WAV image of a buffer (RIFF/WAVE, "fmt " of 16 bytes, format
// tag 3, 32 bits, then "data"). Throws "Zantoro.Float32Wav" 30 or 31 like the writer.
std::array<uint8_t, 44> canonicalFloat32WavHeader(const PcmBuffer& buffer);

// A complete clip of a whole buffer as the readers build it: 2048-bucket curves, loudness, duration =
// frames / sample rate, available start 0.
Float32AudioClipPtr makeCompleteClip(
    PcmBuffer buffer, std::string fileExtension,
    std::optional<std::filesystem::path> canonicalFloat32WavURL = std::nullopt);

}  // namespace zantoro
