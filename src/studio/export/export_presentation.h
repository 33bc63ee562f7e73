#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/encoded_delivery.h"
#include "localization/app_localization.h"
#include "model/export_format.h"
#include "model/export_progress_presentation.h"
#include "model/master_track.h"
#include "model/notice_records.h"
#include "platform/error.h"
#include "platform/uuid.h"

namespace zantoro {

// The export overlay's states, one function per step of an attempt. Each takes the attempt's current
// presentation and returns it with the step's fields changed; fields a step does not name keep their values.

// A fresh presentation with its own id: progress 0.03, no choices, nothing to cancel.
ExportProgressPresentation preparingExportPresentation(const Uuid& exportID,
                                                       const AppLocalization& localization);
ExportProgressPresentation withPreparingAudio(ExportProgressPresentation presentation,
                                              const AppLocalization& localization);
// The eleven format rows of the track (its library entry after the source step); cancellable.
ExportProgressPresentation withFormatChoice(ExportProgressPresentation presentation, const MasterTrack& track,
                                            const AppLocalization& localization);
ExportProgressPresentation withSaveLocationChoice(ExportProgressPresentation presentation,
                                                  ExportFormat format, const AppLocalization& localization);
ExportProgressPresentation withDestination(ExportProgressPresentation presentation,
                                           const std::filesystem::path& destination);
ExportProgressPresentation withWriting(ExportProgressPresentation presentation, ExportFormat format,
                                       const std::filesystem::path& destination,
                                       const AppLocalization& localization);
// Complete. When the written file's true peak stayed above the ceiling, or its loudness off the master's, the
// detail says which, with the figures, and the symbol warns; otherwise the plain success.
ExportProgressPresentation withCompletion(ExportProgressPresentation presentation,
                                          const std::filesystem::path& destination,
                                          const ExportReport& report, const AppLocalization& localization);
// The banner beside the completion: "Saved <file>", or the warning with the achieved true peak (or, when only
// the loudness is off, with the loudness).
BannerMessage exportCompletionBanner(const std::filesystem::path& destination, const ExportReport& report,
                                     const AppLocalization& localization);

// Whether the written file is above its true-peak ceiling (the engine could not bring it under).
bool exportMissedTruePeakCeiling(const ExportReport& report);
// Whether the written file's loudness strayed from the master's beyond the delivery's tolerance.
bool exportMissedLoudness(const ExportReport& report);

inline constexpr std::string_view kExportCompleteWarningDetailKey = "export.complete.truePeakWarning";
inline constexpr std::string_view kExportSavedWarningBannerKey = "banner.exportSavedAboveCeiling";
inline constexpr std::string_view kExportLoudnessNoteKey = "export.complete.loudnessNote";
inline constexpr std::string_view kExportSavedLoudnessBannerKey = "banner.exportSavedOffLoudness";
inline constexpr std::string_view kExportWarningSymbol = "exclamationmark.triangle.fill";

// --- The master pass before the write ---

inline constexpr std::string_view kExportErrorDomainName = "Zantoro.Export";

// The export's own errors: 1 track not in the library, 2 source not resident or incomplete, 3 track busy
// (thrown by the master pass before anything changes); 12 source missing after the save dialog, 13 the source
// could not be made available. Their descriptions are the localised texts the alert shows.
Error exportError(int code, const AppLocalization& localization);

// The pass's title and detail: "re-mastering" when the track already has a master.
struct ExportPassTexts {
    std::string title;
    std::string detail;
};
ExportPassTexts exportPassTexts(bool trackHasMasteredAudio, const AppLocalization& localization);

// The overlay at the start of the pass: the pass texts, 0.08, "waveform.badge.plus".
ExportProgressPresentation withPassStart(ExportProgressPresentation presentation,
                                         const ExportPassTexts& texts);

// The overlay's progress for an engine fraction: 0.08 + 0.7 x fraction, at most 0.78 and never below 0. A
// fraction that is not a number counts as 0.
double exportPassPresentationProgress(double fraction);

// The overlay symbol of a reported render stage.
std::string_view exportStageSymbol(RenderStage stage);

// The overlay after one progress report of the pass: the pass detail while mastering, otherwise the
// engine's message.
ExportProgressPresentation withPassProgress(ExportProgressPresentation presentation,
                                            const ExportPassTexts& texts, RenderStage stage,
                                            const std::string& message, double fraction);

// Whether a step may change the shown presentation: only the attempt that owns it.
inline bool presentationBelongsTo(const std::optional<ExportProgressPresentation>& presentation,
                                  const Uuid& exportID) {
    return presentation && presentation->id == exportID;
}

}  // namespace zantoro
