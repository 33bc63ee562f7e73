#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/dynamics_style.h"
#include "model/json_fields.h"
#include "model/master_metrics.h"
#include "model/mastering_options.h"
#include "model/preview_source.h"
#include "model/waveform_overview.h"
#include "platform/uuid.h"

namespace zantoro {

// Overview levels (display levels, 0...1) are stored with this many significant digits: far finer than
// any waveform is drawn or a level is compared, and a few characters each instead of seventeen.
inline constexpr int kStoredOverviewSignificantDigits = 4;

// The level as stored: rounded to kStoredOverviewSignificantDigits significant digits away from zero, so
// its magnitude never shrinks. A level above a threshold that is itself such a short decimal (0, 1e-4,
// 1) stays above it, and one at or below it stays at or below it; 0 stays 0, and a tiny non-zero level
// stays non-zero. NaN and infinity are stored as 0.
double storedOverviewLevel(double value);
// The same for a level held as a float: the shortest four-digit decimal, away from zero, that reads back
// (through a double, as the manifest is read) as a float at least as large in magnitude. A level read
// from a stored decimal is stored as that decimal again, and comparisons of the floats against such
// thresholds come out the same before and after a save.
double storedFloatOverviewLevel(float value);

// One library track as stored in library.json. Eleven keys are required; the other fourteen are written
// only when present and read as absent when missing or null. Per-version maps are keyed "balanced",
// "open", "punchy", "dense" and read through dynamicsStyleFromStoredName (unknown keys are skipped).
//
// File names taken from the document are accepted only as single plain names (isPlainFileName): a stored
// name that could reach outside the library's audio folder ("../x", "/etc/passwd") is treated as absent,
// and for the required source file the track's default name "<ID>-source.float32.wav" is used instead.
struct PersistedTrack {
    Uuid id;
    std::string name;
    std::string subtitle;
    double duration = 0;
    std::string fileSize;
    std::string fileTypeLabel;
    bool hasMasteredAudio = false;
    MasterMetrics metrics;
    MasteringOptions options;
    std::optional<std::map<DynamicsStyle, MasteringOptions>> masterVersionOptions;
    std::optional<MasteringOptions> lastRenderedOptions;
    std::optional<PreviewSource> previewSource;
    int64_t waveformSeed = 0;
    std::optional<WaveformOverview> waveformValues;
    std::optional<WaveformOverview> rmsWaveformValues;
    std::optional<WaveformOverview> masteredWaveformValues;
    std::optional<WaveformOverview> masteredRMSWaveformValues;
    std::string sourceFilename;
    std::optional<std::string> masteredFilename;
    std::optional<std::map<DynamicsStyle, std::string>> masteredVersionFilenames;
    std::optional<std::map<DynamicsStyle, WaveformOverview>> masteredVersionWaveformValues;
    std::optional<std::map<DynamicsStyle, WaveformOverview>> masteredVersionRMSWaveformValues;
    std::optional<std::map<DynamicsStyle, MasteringOptions>> lastRenderedVersionOptions;
    std::optional<std::string> notes;
    // The last render failed (written only then; older files lack it): the song is shown failed after a
    // restart instead of as waiting.
    std::optional<bool> renderFailed;
    // The song came in by an import and was promised its first master without a click (written only while
    // it has none; older files lack it): after a restart it is mastered in turn again.
    std::optional<bool> firstMasterPending;

    bool operator==(const PersistedTrack&) const = default;

    // Keys in table order. Texts that are not valid UTF-8 are written with U+FFFD replacements by
    // jsonText(); non-finite waveform values are written as 0.
    OrderedJson toJson() const;
    static PersistedTrack fromJson(const nlohmann::json& value, std::string_view codingPath = {});

    // The name the library gives a track's decoded source: "<ID>-source.float32.wav".
    static std::string defaultSourceFilename(const Uuid& id);
};

}  // namespace zantoro
