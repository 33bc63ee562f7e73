/*
 * Builds each state of the export overlay, the banner at the end, the export's errors and the
 * texts of the master pass. A step function receives the presentation by value, changes some
 * fields and returns it, so the caller has to store the result for it to show. The id set by the
 * preparing state passes through each later step untouched, which is what lets
 * presentationBelongsTo match an overlay to its attempt. Completion and banner share the same two
 * predicates and the same text arguments, so their warnings agree.
 */
#include "studio/export/export_presentation.h"

#include <algorithm>
#include <cmath>

#include "model/display_formatting.h"
#include "model/export_format_choice.h"
#include "studio/export/export_format_labels.h"

namespace zantoro {

namespace {

// Drops the folder: "/music/song.wav" gives "song.wav". The completion arguments carry the folder
// separately.
std::string fileNameOf(const std::filesystem::path& destination) {
    return destination.filename().string();
}

}  // namespace

// Starts from a default presentation rather than an earlier one, so nothing of a previous attempt
// carries over.
ExportProgressPresentation preparingExportPresentation(const Uuid& exportID,
                                                       const AppLocalization& localization) {
    ExportProgressPresentation presentation;
    presentation.id = exportID;
    presentation.title = localization.text("export.preparingExport.title");
    presentation.detail = localization.text("export.preparingExport.detail");
    presentation.progress = 0.03;
    presentation.systemImage = "hourglass";
    return presentation;
}

ExportProgressPresentation withPreparingAudio(ExportProgressPresentation presentation,
                                              const AppLocalization& localization) {
    presentation.title = localization.text("export.preparingAudio.title");
    presentation.detail = localization.text("export.preparingAudio.detail");
    presentation.progress = 0.2;
    presentation.systemImage = "waveform";
    return presentation;
}

ExportProgressPresentation withFormatChoice(ExportProgressPresentation presentation, const MasterTrack& track,
                                            const AppLocalization& localization) {
    presentation.title = localization.text("export.chooseFormat.title");
    presentation.detail = localization.text("export.chooseFormat.detail");
    presentation.progress = 0.26;
    presentation.systemImage = "slider.horizontal.3";
    // The rows and the cancel flag stay set through later steps until withSaveLocationChoice takes
    // them back.
    presentation.formatChoices = exportFormatChoices(track);
    presentation.canCancel = true;
    return presentation;
}

ExportProgressPresentation withSaveLocationChoice(ExportProgressPresentation presentation,
                                                  ExportFormat format, const AppLocalization& localization) {
    presentation.title = localization.text("export.chooseSaveLocation.title");
    presentation.detail =
        localization.text("export.chooseSaveLocation.detail", {{"format", displayName(format)}});
    presentation.progress = 0.3;
    presentation.systemImage = "folder";
    // Fields carry over from step to step, so without this reset the format rows and the cancel
    // button's state from the format choice would remain while the save location is chosen.
    presentation.formatChoices.clear();
    presentation.canCancel = false;
    return presentation;
}

// Changes the destination alone; title, detail, symbol and progress stay as the previous step left
// them.
ExportProgressPresentation withDestination(ExportProgressPresentation presentation,
                                           const std::filesystem::path& destination) {
    presentation.destinationURL = destination;
    return presentation;
}

ExportProgressPresentation withWriting(ExportProgressPresentation presentation, ExportFormat format,
                                       const std::filesystem::path& destination,
                                       const AppLocalization& localization) {
    presentation.title = exportActionTitle(format, localization);
    presentation.detail = localization.text("export.writingFile.detail", {{"file", fileNameOf(destination)}});
    // Lies above 0.78, the most the master pass can reach, so the bar moves forward when writing
    // follows the pass.
    presentation.progress = 0.86;
    presentation.systemImage = "arrow.down.circle.fill";
    return presentation;
}

// A missed ceiling counts only when a peak was measured, because the warning text quotes that
// figure. A report with the flag down but no measured peak is therefore shown without a peak
// warning.
bool exportMissedTruePeakCeiling(const ExportReport& report) {
    return !report.meetsTruePeakCeiling && report.achievedTruePeakDbtp.has_value();
}

// Needs both loudness figures, since the note is given the difference between them.
bool exportMissedLoudness(const ExportReport& report) {
    return !report.meetsLoudness && report.achievedLoudnessLufs.has_value() &&
           report.masterLoudnessLufs.has_value();
}

namespace {

// The arguments shared by the overlay's detail, its loudness note and the banner. Peak and
// loudness entries are added only when their figures exist. These conditions must stay in step
// with the two predicates above: whenever a predicate holds, the entries for its text are present.
TextArguments completionArguments(const std::filesystem::path& destination, const ExportReport& report) {
    TextArguments arguments{{"file", fileNameOf(destination)},
                            {"folder", destination.parent_path().string()}};
    if (report.achievedTruePeakDbtp) {
        arguments["peak"] = formatNumber(*report.achievedTruePeakDbtp, 2);
        arguments["ceiling"] = formatNumber(report.ceilingDbtp, 2);
    }
    if (report.achievedLoudnessLufs && report.masterLoudnessLufs) {
        arguments["loudness"] = formatNumber(*report.achievedLoudnessLufs, 1);
        arguments["master"] = formatNumber(*report.masterLoudnessLufs, 1);
        const double difference = *report.achievedLoudnessLufs - *report.masterLoudnessLufs;
        // The plus sign is added by hand for a positive difference: a file at -13.2 against a
        // master at -14.0 differs by about 0.8 and gets the "+", while one at -14.5 differs by
        // -0.5 and gets no prefix here.
        arguments["difference"] = (difference > 0 ? "+" : "") + formatNumber(difference, 1);
    }
    return arguments;
}

}  // namespace

ExportProgressPresentation withCompletion(ExportProgressPresentation presentation,
                                          const std::filesystem::path& destination,
                                          const ExportReport& report, const AppLocalization& localization) {
    // The two misses are independent and can both hold. The peak then selects the main detail text
    // and the loudness note is appended to it, so neither hides the other.
    const bool overCeiling = exportMissedTruePeakCeiling(report);
    const bool offLoudness = exportMissedLoudness(report);
    const TextArguments arguments = completionArguments(destination, report);
    presentation.title = localization.text("export.complete.title");
    presentation.detail = localization.text(
        overCeiling ? kExportCompleteWarningDetailKey : "export.complete.detail", arguments);
    // What the delivery could not keep of the master's loudness follows what it says of the peak.
    if (offLoudness) presentation.detail += " " + localization.text(kExportLoudnessNoteKey, arguments);
    presentation.progress = 1.0;
    presentation.systemImage =
        overCeiling || offLoudness ? std::string(kExportWarningSymbol) : "checkmark.circle.fill";
    presentation.isComplete = true;
    // Set again here, so the completed overlay has its file even if withDestination was not
    // applied before.
    presentation.destinationURL = destination;
    return presentation;
}

BannerMessage exportCompletionBanner(const std::filesystem::path& destination, const ExportReport& report,
                                     const AppLocalization& localization) {
    const bool overCeiling = exportMissedTruePeakCeiling(report);
    const bool offLoudness = exportMissedLoudness(report);
    std::string_view key = "banner.exportSaved";
    // The banner has room for one message, so the peak warning wins when both limits were missed;
    // the overlay's detail still mentions the loudness as well.
    if (overCeiling) {
        key = kExportSavedWarningBannerKey;
    } else if (offLoudness) {
        key = kExportSavedLoudnessBannerKey;
    }
    BannerMessage banner;
    banner.text = localization.text(key, completionArguments(destination, report));
    banner.systemImage =
        overCeiling || offLoudness ? std::string(kExportWarningSymbol) : "arrow.down.circle.fill";
    return banner;
}

// The code selects only the text; it is passed on unchanged in the Error, so callers can still
// tell 2, 12 and 13 apart although they read the same. Any other code also falls to the default
// text.
Error exportError(int code, const AppLocalization& localization) {
    std::string_view key;
    switch (code) {
        case 1:
            key = "error.selectedSongUnavailable";
            break;
        case 3:
            key = "error.waitForExportPass";
            break;
        default:
            key = "banner.importBeforeExporting";
            break;  // 2, 12 and 13: the source is not at hand
    }
    return Error(std::string(kExportErrorDomainName), code, localization.text(key));
}

// The returned pair is meant to be kept for the whole pass: withPassStart and withPassProgress
// both take it, which holds the title steady from the first report to the last.
ExportPassTexts exportPassTexts(bool trackHasMasteredAudio, const AppLocalization& localization) {
    if (trackHasMasteredAudio)
        return {localization.text("export.remasteringBeforeExport.title"),
                localization.text("export.remasteringBeforeExport.detail")};
    return {localization.text("export.masteringBeforeExport.title"),
            localization.text("export.masteringBeforeExport.detail")};
}

ExportProgressPresentation withPassStart(ExportProgressPresentation presentation,
                                         const ExportPassTexts& texts) {
    presentation.title = texts.title;
    presentation.detail = texts.detail;
    // Equals exportPassPresentationProgress(0), so a first report with fraction 0 does not move
    // the bar.
    presentation.progress = 0.08;
    presentation.systemImage = "waveform.badge.plus";
    return presentation;
}

// Maps the engine's fraction onto the pass's share of the bar: 0 gives 0.08, 0.5 gives 0.43 and 1
// gives 0.78. A fraction of -0.2 would come to -0.06 and is raised to 0.
double exportPassPresentationProgress(double fraction) {
    // Has to come before the clamping: std::min(0.78, x) returns 0.78 when x is not a number, so
    // the bar would otherwise jump to the end of the pass.
    if (std::isnan(fraction)) fraction = 0;
    return std::min(1.0, std::max(0.0, std::min(0.78, 0.08 + 0.7 * fraction)));
}

// The switch has no default, so a compiler can warn when a new stage is left out. The return after
// it covers a value outside the enumeration with the idle symbol.
std::string_view exportStageSymbol(RenderStage stage) {
    switch (stage) {
        case RenderStage::idle:
            return "pause.circle";
        case RenderStage::uploading:
            return "arrow.up.circle.fill";
        case RenderStage::analyzing:
            return "waveform.and.magnifyingglass";
        case RenderStage::mastering:
            return "slider.horizontal.3";
        case RenderStage::encoding:
            return "waveform.badge.plus";
        case RenderStage::ready:
            return "checkmark.circle.fill";
        case RenderStage::failed:
            return "xmark.circle.fill";
    }
    return "pause.circle";
}

ExportProgressPresentation withPassProgress(ExportProgressPresentation presentation,
                                            const ExportPassTexts& texts, RenderStage stage,
                                            const std::string& message, double fraction) {
    presentation.title = texts.title;
    // While mastering, the pass's own localised detail stays in place and the reported message is
    // ignored; in the other stages, such as analyzing or encoding, the message is shown as
    // received.
    presentation.detail = stage == RenderStage::mastering ? texts.detail : message;
    presentation.progress = exportPassPresentationProgress(fraction);
    presentation.systemImage = std::string(exportStageSymbol(stage));
    return presentation;
}

}  // namespace zantoro
