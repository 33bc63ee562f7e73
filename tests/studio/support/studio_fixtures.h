#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "platform/support/temporary_folder.h"
#include "studio/library/library_folders.h"
#include "studio/library/persisted_audio_reference.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/support/stored_track_json.h"

namespace zantoro::test {

// A short stereo sine (1 kHz rate keeps fixtures tiny); `complete` false makes a window of it.
Float32AudioClipPtr sineClip(double seconds = 1.0, double amplitude = 0.5, double rate = 1000.0,
                             bool complete = true);

// Writes the clip's canonical float32 WAV to `path`.
void writeClipFile(const Float32AudioClip& clip, const std::filesystem::path& path);
// `seconds` of something like a mix at 44.1 kHz (a bass line, chords, a noisy hat and a little stereo
// width), written as a float32 WAV; the seed picks the hat's noise.
void writeGeneratedSong(const std::filesystem::path& path, double seconds, unsigned seed);
void touchFile(const std::filesystem::path& path, const std::string& bytes = "x");
std::string fileText(const std::filesystem::path& path);

// An overview that passes the usable-waveform test (2048 values, all audible).
std::vector<double> usableOverview(double level = 0.5, size_t count = 2048);
// One that fails it: 200 values with 10 audible.
std::vector<double> unusableOverview();

// A plain library track: idle, no audio flags, default options.
MasterTrack makeTrack(const std::string& name, Uuid id = Uuid::random());
// The audio reference restore would build for a track with only a source.
PersistedAudioReference makeReference(const MasterTrack& track);

// The stored track record of stored_track_json.h for a track id.
nlohmann::json storedTrack(const Uuid& id, const std::string& name, const std::string& dynamics = "Balanced");
nlohmann::json storedManifest(const std::vector<nlohmann::json>& tracks,
                              std::optional<Uuid> selected = std::nullopt);
void writeManifest(const std::filesystem::path& path, const nlohmann::json& manifest);

// Temporary library folders and collected diagnostic lines.
struct StudioFolders {
    testing::TemporaryFolder root;
    std::optional<std::filesystem::path> legacy;
    std::vector<std::string> lines;

    LibraryFolders folders() const { return LibraryFolders::under(root.path(), legacy); }
    std::filesystem::path library() const { return folders().libraryDirectory(); }
    std::filesystem::path audio() const { return folders().audioDirectory(); }
    std::filesystem::path manifest() const { return library() / "library.json"; }
    std::filesystem::path backup() const { return library() / "library.previous.json"; }
    StudioDiagnostics diagnostics() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
    static StudioTextLookup keys() {
        return [](std::string_view key) { return std::string(key); };
    }
    size_t countLines(std::string_view prefix) const;
};

}  // namespace zantoro::test
