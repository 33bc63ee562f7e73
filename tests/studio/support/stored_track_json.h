#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace zantoro::test {

// A stored track record as library.json holds it (the eleven required keys): a 1 s WAV import, not
// mastered, its source named after its id. Header-only, so the app and end-to-end tests that write a
// library for the program to open use the same record as the studio's tests.
inline nlohmann::json storedTrack(const std::string& id, const std::string& name,
                                  const std::string& dynamics = "Balanced") {
    return {{"id", id},
            {"name", name},
            {"subtitle", "WAV"},
            {"duration", 1.0},
            {"fileSize", "8 KB"},
            {"fileTypeLabel", "WAV"},
            {"hasMasteredAudio", false},
            {"metrics",
             {{"originalLufs", -15.0},
              {"masteredLufs", -11.0},
              {"truePeak", -1.0},
              {"dynamicRange", 9.0},
              {"stereoImage", 70},
              {"clarityScore", 70}}},
            {"options", {{"dynamics", dynamics}}},
            {"waveformSeed", 7},
            {"sourceFilename", id + "-source.float32.wav"}};
}

}  // namespace zantoro::test
