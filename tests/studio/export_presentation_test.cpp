/*
 * Checks the texts, symbols and progress figures a user sees while a song is exported, using
 * English texts so that whole sentences can be compared. An attempt is one presentation value
 * handed from step to step: each function takes the previous state and returns the next, keeping
 * the id and replacing what that step changes. A separate report of peak and loudness then decides
 * whether the closing detail and the banner read as a success or a warning. The mastering tests
 * cover the error texts and how an engine's fraction becomes a position on the overlay's bar.
 */
#include "studio/export/export_presentation.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "studio/export/export_format_labels.h"
#include "studio/support/english_texts.h"

namespace zantoro {
namespace {

TEST(ExportFormatLabels, DisplayNamesContentTypesAndActionTitles) {
    testing::EnglishTexts texts;
    // A sample of the formats with their names spelled out; the loop after it runs over
    // allExportFormats and checks how the helpers agree with each other.
    const std::pair<ExportFormat, const char*> names[] = {
        {ExportFormat::wavFloat32, "WAV 32-bit float"}, {ExportFormat::wav24, "WAV 24-bit PCM"},
        {ExportFormat::wav16, "WAV 16-bit PCM"},        {ExportFormat::mp3_320, "MP3 320 kbps"},
        {ExportFormat::mp3_96, "MP3 96 kbps"},          {ExportFormat::m4a_256, "M4A 256 kbps"},
        {ExportFormat::m4a_96, "M4A 96 kbps"},
    };
    for (const auto& [format, name] : names) EXPECT_EQ(displayName(format), name);

    for (ExportFormat format : allExportFormats) {
        const FileContentType type = contentType(format);
        EXPECT_EQ(type.fileExtension, fileExtension(format)) << rawValue(format);
        // The extension is held without its dot, so an mp3 format must have "*.mp3" somewhere in
        // its filter.
        EXPECT_NE(type.nameFilter.find("*." + type.fileExtension), std::string::npos);
        // The group picks the verb: wav16 gives "Writing WAV 16-bit PCM", while mp3_320 gives
        // "Encoding MP3 320 kbps".
        const bool isWav = group(format) == ExportFormatGroup::wav;
        EXPECT_EQ(exportActionTitle(format, texts.localization()),
                  (isWav ? "Writing " : "Encoding ") + displayName(format));
    }
    EXPECT_EQ(contentType(ExportFormat::mp3_128).mimeType, "audio/mpeg");
}

TEST(ExportPresentation, TheStepsOfAnAttempt) {
    testing::EnglishTexts texts;
    const AppLocalization& l = texts.localization();
    const Uuid id = Uuid::random();
    MasterTrack track;
    track.name = "Night Drive";

    ExportProgressPresentation p = preparingExportPresentation(id, l);
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(p.title, "Preparing Export");
    // Exact equality works here because the step sets a fixed figure; fractions that go through
    // the pass mapping are compared with a tolerance instead.
    EXPECT_EQ(p.progress, 0.03);
    EXPECT_EQ(p.systemImage, "hourglass");
    // One assertion for four conditions: if any of them is true the whole expression is true and
    // the check fails. An attempt starts with nothing to choose, cancel or save to.
    EXPECT_FALSE(p.isComplete || p.canCancel || p.destinationURL || !p.formatChoices.empty());

    p = withPreparingAudio(p, l);
    EXPECT_EQ(p.title, "Preparing Audio");
    EXPECT_EQ(p.progress, 0.2);
    p = withFormatChoice(p, track, l);
    EXPECT_EQ(p.formatChoices.size(), 11u);
    // The name is built from the track name with its space turned into an underscore, then the
    // MASTERED mark, the format's label and its extension. Index 3 also pins the order of the
    // choices.
    EXPECT_EQ(p.formatChoices[3].filename, "Night_Drive-MASTERED-MP3-320.mp3");
    EXPECT_TRUE(p.canCancel);
    EXPECT_EQ(p.progress, 0.26);

    p = withSaveLocationChoice(p, ExportFormat::mp3_320, l);
    EXPECT_EQ(p.detail, "Choose where to save the MP3 320 kbps file.");
    // Once a format is picked, the choices and the cancel option from the previous step must be
    // cleared, or the overlay would still offer them.
    EXPECT_TRUE(p.formatChoices.empty());
    EXPECT_FALSE(p.canCancel);
    // No destination is set yet, so the bar is hidden; setting one below is enough to bring it
    // back.
    EXPECT_FALSE(p.showsProgressBar());

    const std::filesystem::path destination = "/home/me/Music/Night_Drive-MASTERED-MP3-320.mp3";
    p = withDestination(p, destination);
    EXPECT_TRUE(p.showsProgressBar());
    EXPECT_EQ(p.title, "Choose Where to Save");  // nothing else changes

    p = withWriting(p, ExportFormat::mp3_320, destination, l);
    EXPECT_EQ(p.title, "Encoding MP3 320 kbps");
    EXPECT_EQ(p.detail, "Writing Night_Drive-MASTERED-MP3-320.mp3");
    EXPECT_EQ(p.progress, 0.86);
    EXPECT_EQ(p.systemImage, "arrow.down.circle.fill");

    // Kept in a new variable, with the id compared to the one made at the start, to show that it
    // survives every step in between.
    const ExportProgressPresentation done = withCompletion(p, destination, ExportReport{}, l);
    EXPECT_TRUE(done.isComplete);
    EXPECT_EQ(done.progress, 1.0);
    // The path is split for the sentence: file name first, then the folder that holds it.
    EXPECT_EQ(done.detail, "Night_Drive-MASTERED-MP3-320.mp3 was saved in /home/me/Music.");
    EXPECT_EQ(done.systemImage, "checkmark.circle.fill");
    EXPECT_EQ(done.id, id);
    const BannerMessage banner = exportCompletionBanner(destination, ExportReport{}, l);
    EXPECT_EQ(banner.text, "Saved Night_Drive-MASTERED-MP3-320.mp3");
    EXPECT_EQ(banner.systemImage, "arrow.down.circle.fill");
}

TEST(ExportPresentation, ACompletionAboveTheCeilingSaysSoWithTheAchievedPeak) {
    testing::EnglishTexts texts;
    ExportReport report;
    report.achievedTruePeakDbtp = -0.83;
    report.ceilingDbtp = -1.0;
    report.meetsTruePeakCeiling = false;
    report.warning = "The exported file peaks at -0.83 dBTP, above the -1.00 dBTP ceiling.";
    const std::filesystem::path destination = "/tmp/out/song.m4a";

    const ExportProgressPresentation done =
        withCompletion(preparingExportPresentation(Uuid::random(), texts.localization()), destination, report,
                       texts.localization());
    EXPECT_TRUE(done.isComplete);
    // Peaks are written with two decimals. The overlay names both the peak and the ceiling, while
    // the shorter banner gives just the peak.
    EXPECT_EQ(done.detail,
              "song.m4a was saved in /tmp/out. Its true peak is -0.83 dBTP, above the -1.00 dBTP ceiling.");
    EXPECT_EQ(done.systemImage, "exclamationmark.triangle.fill");
    const BannerMessage banner = exportCompletionBanner(destination, report, texts.localization());
    EXPECT_EQ(banner.text, "Saved song.m4a, but its true peak of -0.83 dBTP is above the ceiling");

    // A measured peak under the ceiling is a plain success.
    report.meetsTruePeakCeiling = true;
    report.warning.reset();
    // The verdict follows the report's flag: the figures still read -0.83 against -1.0 here, yet
    // nothing counts as missed.
    EXPECT_FALSE(exportMissedTruePeakCeiling(report));
    EXPECT_EQ(exportCompletionBanner(destination, report, texts.localization()).text, "Saved song.m4a");
}

// A delivery that kept the ceiling only by giving up loudness says which measure it missed and by how much;
// one that missed both says both.
TEST(ExportPresentation, ACompletionOffTheMastersLoudnessSaysSoWithTheFigures) {
    testing::EnglishTexts texts;
    ExportReport report;
    report.achievedTruePeakDbtp = -1.05;
    report.ceilingDbtp = -1.0;
    report.achievedLoudnessLufs = -14.93;
    report.masterLoudnessLufs = -14.02;
    report.meetsLoudness = false;
    const std::filesystem::path destination = "/tmp/out/song.m4a";
    // Captures by reference, so each call words the report as it stands at that moment; the edits
    // to report below rely on this.
    const auto completion = [&] {
        return withCompletion(preparingExportPresentation(Uuid::random(), texts.localization()), destination,
                              report, texts.localization());
    };
    ExportProgressPresentation done = completion();
    EXPECT_TRUE(exportMissedLoudness(report));
    // Loudness is rounded to one decimal: -14.93 becomes -14.9, -14.02 becomes -14.0, and the
    // difference of -0.91 becomes -0.9 LU.
    EXPECT_EQ(done.detail,
              "song.m4a was saved in /tmp/out. It measures -14.9 LUFS where the master measures -14.0 LUFS "
              "(-0.9 LU).");
    EXPECT_EQ(done.systemImage, "exclamationmark.triangle.fill");
    BannerMessage banner = exportCompletionBanner(destination, report, texts.localization());
    EXPECT_EQ(banner.text, "Saved song.m4a at -14.9 LUFS, -0.9 LU from the master's loudness");
    EXPECT_EQ(banner.systemImage, "exclamationmark.triangle.fill");

    report.achievedTruePeakDbtp = -0.62;
    // The flag alone brings in the peak sentence; no warning text is set on this report.
    report.meetsTruePeakCeiling = false;
    done = completion();
    EXPECT_EQ(done.detail,
              "song.m4a was saved in /tmp/out. Its true peak is -0.62 dBTP, above the -1.00 dBTP ceiling. It "
              "measures -14.9 LUFS where the master measures -14.0 LUFS (-0.9 LU).");
    banner = exportCompletionBanner(destination, report, texts.localization());
    // With both measures missed the overlay lists both, peak first, but the banner has room for
    // one and the peak wins.
    EXPECT_EQ(banner.text, "Saved song.m4a, but its true peak of -0.62 dBTP is above the ceiling");

    // Within the tolerance, or without a reading, there is nothing to tell.
    report.meetsTruePeakCeiling = true;
    report.meetsLoudness = true;
    EXPECT_EQ(completion().systemImage, "checkmark.circle.fill");
    report.meetsLoudness = false;
    // Without the master's reading there is nothing to compare with, so a false meetsLoudness no
    // longer counts as a miss.
    report.masterLoudnessLufs.reset();
    EXPECT_FALSE(exportMissedLoudness(report));
    EXPECT_EQ(completion().detail, "song.m4a was saved in /tmp/out.");
}

TEST(ExportMasterPass, ErrorsCarryTheExportDomainAndTheAlertText) {
    testing::EnglishTexts texts;
    // Codes 2, 12 and 13 share one text, so the code is what tells them apart.
    const std::pair<int, const char*> table[] = {
        {1, "The audio for this song is no longer available. Import it again."},
        {2, "Import the song's audio before exporting"},
        {3, "Wait until the song has finished processing, then export."},
        {12, "Import the song's audio before exporting"},
        {13, "Import the song's audio before exporting"},
    };
    for (const auto& [code, text] : table) {
        const Error error = exportError(code, texts.localization());
        EXPECT_EQ(error.domain, "Zantoro.Export");
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.description, text);
    }
}

TEST(ExportMasterPass, ProgressMapsTheEngineFractionIntoTheOverlay) {
    struct Case {
        double fraction;
        double shown;
    };
    // The mapping is 0.08 + 0.7 * fraction, so 0.5 gives 0.08 + 0.35 = 0.43. Above 1 it stays at
    // 0.78, short of the 0.86 used for writing. Below 0 the fraction still counts, -0.05 giving
    // 0.045, until the result stops at 0. NaN is treated like a fraction of 0, so it can't reach
    // the bar.
    const Case cases[] = {{0, 0.08},
                          {0.5, 0.43},
                          {1, 0.78},
                          {1.7, 0.78},
                          {-0.05, 0.045},
                          {-5, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0.08},
                          {std::numeric_limits<double>::infinity(), 0.78},
                          {-std::numeric_limits<double>::infinity(), 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(exportPassPresentationProgress(c.fraction), c.shown, 1e-12) << c.fraction;
}

TEST(ExportMasterPass, PassTextsSymbolsAndProgressUpdates) {
    testing::EnglishTexts texts;
    const ExportPassTexts first = exportPassTexts(false, texts.localization());
    const ExportPassTexts again = exportPassTexts(true, texts.localization());
    EXPECT_EQ(first.title, "Mastering for Export");
    EXPECT_EQ(again.title, "Rendering the Final Master");

    const std::pair<RenderStage, const char*> symbols[] = {
        {RenderStage::idle, "pause.circle"},
        {RenderStage::uploading, "arrow.up.circle.fill"},
        {RenderStage::analyzing, "waveform.and.magnifyingglass"},
        {RenderStage::mastering, "slider.horizontal.3"},
        {RenderStage::encoding, "waveform.badge.plus"},
        {RenderStage::ready, "checkmark.circle.fill"},
        {RenderStage::failed, "xmark.circle.fill"},
    };
    for (const auto& [stage, symbol] : symbols) EXPECT_EQ(exportStageSymbol(stage), symbol);

    // Starting a pass sets the same 0.08 that a fraction of 0 maps to, so the first engine update
    // doesn't make the bar jump.
    ExportProgressPresentation p =
        withPassStart(preparingExportPresentation(Uuid::random(), texts.localization()), again);
    EXPECT_EQ(p.progress, 0.08);
    EXPECT_EQ(p.systemImage, "waveform.badge.plus");
    EXPECT_EQ(p.detail, again.detail);

    // Outside mastering, the engine's own message replaces the pass's detail, and the symbol
    // follows the stage.
    p = withPassProgress(p, again, RenderStage::analyzing, "Measuring loudness", 0.5);
    EXPECT_EQ(p.detail, "Measuring loudness");
    EXPECT_NEAR(p.progress, 0.43, 1e-12);
    EXPECT_EQ(p.systemImage, "waveform.and.magnifyingglass");
    p = withPassProgress(p, again, RenderStage::mastering, "Applying the finishing chain", 0.6);
    EXPECT_EQ(p.detail, again.detail);  // while mastering, the pass's own detail
    EXPECT_EQ(p.title, again.title);
}

}  // namespace
}  // namespace zantoro
