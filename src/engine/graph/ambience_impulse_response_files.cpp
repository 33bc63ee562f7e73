/*
 * Puts the four ambience impulse responses on disk as float WAV files and lists them as extra
 * FFmpeg inputs. The same send-level test as in the graph builder comes first, so for one style
 * and depth the files and the graph are both wanted or both left out. Each file is built whole in
 * memory before it is written.
 */
#include "engine/graph/ambience_impulse_response_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/atomic_file.h"
#include "platform/error.h"
#include "preview/natural_ambience_impulse_responses.h"

namespace zantoro {

namespace {
void putU32(std::string& out, uint32_t v) {
    // Lowest byte first, as RIFF needs on any host: 48000 (0xBB80) becomes 80 BB 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void putU16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
}  // namespace

void writeFloat32ImpulseResponse(std::span<const float> samples, int sampleRate,
                                 const std::filesystem::path& url) {
    // A RIFF size field is 32 bits; an impulse response never comes near it.
    if (samples.size() > (0xFFFFFFFFull - 36) / 4) throw posixError(EFBIG, url.string());
    const uint32_t rate = static_cast<uint32_t>(std::max(sampleRate, 1));
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 4);
    std::string bytes;
    bytes.reserve(44 + dataSize);
    bytes += "RIFF";
    // Counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the data
    // chunk's header, then the samples. 1000 samples give 4000 + 36 = 4036.
    putU32(bytes, dataSize + 36);
    bytes += "WAVEfmt ";
    putU32(bytes, 16);
    putU16(bytes, 3);  // IEEE float
    putU16(bytes, 1);
    putU32(bytes, rate);
    putU32(bytes, rate * 4);
    putU16(bytes, 4);
    putU16(bytes, 32);
    bytes += "data";
    putU32(bytes, dataSize);
    for (float sample : samples) {
        uint32_t raw;
        std::memcpy(&raw, &sample, 4);
        putU32(bytes, raw);
    }
    writeFileAtomically(url, bytes);
}

std::optional<AmbienceIRRenderInputs> writeAmbienceImpulseResponses(
    const std::filesystem::path& workDirectory, int renderSampleRate, MasteringAmbienceStyle style,
    double ambienceDepth) {
    if (!(ambienceSendLevel(style, ambienceDepth) > kAmbienceUsedAbove)) return std::nullopt;
    const std::filesystem::path directory = workDirectory / "natural-ambience-ir";
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) throw posixError(error.value(), directory.string());

    // The responses and the WAV headers share this one clamped rate, so the two cannot disagree.
    const int rate = std::max(renderSampleRate, 1);
    NaturalAmbienceImpulseResponses responses =
        makeNaturalAmbienceImpulseResponses(style, rate, ambienceDepth);
    const std::pair<const char*, const std::vector<float>*> files[] = {
        {"left-to-left.wav", &responses.leftToLeft},
        {"left-to-right.wav", &responses.leftToRight},
        {"right-to-left.wav", &responses.rightToLeft},
        {"right-to-right.wav", &responses.rightToRight},
    };
    // The labels keep their defaults, 1:a to 4:a, so the inputs must be added in the order of the
    // table above; swapping two rows would cross the channels. If a write throws, the files
    // already written stay in the folder.
    AmbienceIRRenderInputs result;
    for (const auto& [name, samples] : files) {
        std::filesystem::path url = directory / name;
        writeFloat32ImpulseResponse(*samples, rate, url);
        result.inputs.push_back(FFmpegAdditionalInput{url, {}});
    }
    return result;
}

}  // namespace zantoro
