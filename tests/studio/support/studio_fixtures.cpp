/*
 * Makes the songs, tracks, manifests and files that the studio tests start from. Audio is filled
 * in as two channel vectors, wrapped by PcmBuffer and turned into a Float32AudioClip, which
 * writeClipFile stores; the file writers all end in writeFileAtomically.
 */
#include "studio/support/studio_fixtures.h"

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "audio/pcm_buffer.h"
#include "platform/atomic_file.h"

namespace zantoro::test {

Float32AudioClipPtr sineClip(double seconds, double amplitude, double rate, bool complete) {
    // The default second at 1000 Hz gives 1000 frames of a 50 Hz tone, 20 to a cycle; a fraction
    // of a frame is dropped.
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const float value =
            static_cast<float>(amplitude * std::sin(2 * M_PI * 50.0 * static_cast<double>(i) / rate));
        channels[0][i] = value;
        channels[1][i] = value;
    }
    auto buffer = PcmBuffer::fromChannels(rate, channels);
    // A window is given twice its own length, so 1 s of audio comes with 2 s; a complete clip gets
    // no such value.
    return Float32AudioClip::fromBuffer(std::move(*buffer), "wav",
                                        complete ? std::nullopt : std::optional(seconds * 2), complete);
}

void writeClipFile(const Float32AudioClip& clip, const std::filesystem::path& path) {
    const auto bytes = clip.canonicalFloat32WavData();
    // The view carries an explicit length because samples may hold zero bytes.
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

void writeGeneratedSong(const std::filesystem::path& path, double seconds, unsigned seed) {
    constexpr double rate = 44100;
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::fmod(t, 0.5);
        // The bass is struck anew every half second and fades to exp(-2), about 0.14 of its level,
        // before the next beat.
        const double bass = 0.30 * std::sin(2 * M_PI * 55 * t) * std::exp(-beat * 4);
        const double chord = 0.08 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                                     std::sin(2 * M_PI * 329.6 * t));
        // Bursts of 30 ms fall midway between the beats, at 0.25 s, 0.75 s and so on; noise is
        // drawn only inside them.
        const double hat = std::fmod(t + 0.25, 0.5) < 0.03 ? 0.05 * noise(random) : 0.0;
        // The level is at most 0.30 + 0.24 * 1.1 + 0.05 = 0.614, below full scale. The hat has
        // opposite signs left and right, so it cancels in a mono sum.
        channels[0][i] = static_cast<float>(bass + chord * 1.1 + hat);
        channels[1][i] = static_cast<float>(bass + chord * 0.9 - hat);
    }
    writeClipFile(*Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(rate, channels)), "wav"),
                  path);
}

void touchFile(const std::filesystem::path& path, const std::string& bytes) {
    writeFileAtomically(path, bytes);
}

std::string fileText(const std::filesystem::path& path) {
    return readWholeFile(path);
}

std::vector<double> usableOverview(double level, size_t count) {
    return std::vector<double>(count, level);
}

std::vector<double> unusableOverview() {
    std::vector<double> values(200, 0.0);
    for (size_t i = 0; i < 10; ++i) values[i * 20] = 0.5;
    return values;
}

MasterTrack makeTrack(const std::string& name, Uuid id) {
    MasterTrack track;
    track.id = id;
    track.name = name;
    track.subtitle = "WAV";
    track.duration = 1;
    track.fileSize = "8 KB";
    track.fileTypeLabel = "WAV";
    track.options = MasteringOptions::defaultOptions();
    track.waveformSeed = 7;
    return track;
}

PersistedAudioReference makeReference(const MasterTrack& track) {
    PersistedAudioReference reference;
    reference.id = track.id;
    reference.name = track.name;
    // ViewModelFixture::storeTrack names its source files by this same pattern, so change both
    // together.
    reference.sourceFilename = track.id.text() + "-source.float32.wav";
    reference.options = track.options;
    return reference;
}

nlohmann::json storedTrack(const Uuid& id, const std::string& name, const std::string& dynamics) {
    return storedTrack(id.text(), name, dynamics);
}

nlohmann::json storedManifest(const std::vector<nlohmann::json>& tracks, std::optional<Uuid> selected) {
    nlohmann::json manifest = {{"tracks", tracks}};
    // Without a selection the key is left out rather than written as null.
    if (selected) manifest["selectedTrackID"] = selected->text();
    return manifest;
}

void writeManifest(const std::filesystem::path& path, const nlohmann::json& manifest) {
    writeFileAtomically(path, manifest.dump(2));
}

size_t StudioFolders::countLines(std::string_view prefix) const {
    size_t count = 0;
    // A search from position 0 backwards can match only at the start of the line; an empty prefix
    // counts every line.
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) ++count;
    return count;
}

}  // namespace zantoro::test
