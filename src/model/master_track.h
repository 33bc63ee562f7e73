#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/dynamics_style.h"
#include "model/master_metrics.h"
#include "model/mastering_options.h"
#include "model/preview_source.h"
#include "model/render_stage.h"
#include "model/waveform_overview.h"
#include "platform/uuid.h"

namespace zantoro {

// One song of the library as the views show it. `id` never changes. Stored through PersistedTrack.
struct MasterTrack {
    Uuid id;
    std::string name;  // also the stem of export file names
    std::string subtitle;
    bool hasOriginalAudio = false;
    bool hasMasteredAudio = false;
    double duration = 0;   // seconds
    std::string fileSize;  // display text
    std::string fileTypeLabel;
    RenderStage stage = RenderStage::idle;
    double progress = 0;  // fraction of the current stage
    MasterMetrics metrics;
    MasteringOptions options;  // of the selected master version
    std::map<DynamicsStyle, MasteringOptions> masterVersionOptions;
    std::optional<MasteringOptions> lastRenderedOptions;
    PreviewSource previewSource = PreviewSource::original;
    int64_t waveformSeed = 0;
    // Shared with copies of the track and with the snapshots that store it.
    WaveformOverview waveformValues;
    WaveformOverview rmsWaveformValues;
    WaveformOverview masteredWaveformValues;
    WaveformOverview masteredRMSWaveformValues;
    std::string notes;
    std::string lastRenderNote;
    // Imported and promised its first master without a click: it is mastered in turn, across a restart
    // too, until it has a master (or its master failed).
    bool firstMasterPending = false;

    // All 23 fields in declaration order (numbers as IEEE doubles, overview levels as floats).
    bool operator==(const MasterTrack&) const = default;
};

}  // namespace zantoro

template <>
struct std::hash<zantoro::MasterTrack> {
    std::size_t operator()(const zantoro::MasterTrack& track) const noexcept;
};
