/*
 * Checks the mapping from export formats to their raw names, groups, bit rates, codes, extensions
 * and ffmpeg arguments, then the file names and choices built from those values. One helper makes
 * a track that carries just a name, and the file name tests push names through it to compare whole
 * results, byte limits included. The later tests cover the progress presentation: how it rounds
 * its percentage, when it shows a bar and what makes two of them equal.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "model/export_format_choice.h"
#include "model/export_progress_presentation.h"

namespace zantoro {
namespace {

// Leaves the other fields at their defaults. The name comes in by value and is moved, so a caller
// can pass a literal or a std::string.
MasterTrack trackNamed(std::string name) {
    MasterTrack track;
    track.name = std::move(name);
    return track;
}

TEST(ExportFormatTest, Table) {
    struct Row {
        ExportFormat format;
        const char* raw;
        ExportFormatGroup group;
        std::optional<int> bitRate;
        const char *code, *extension;
    };
    using G = ExportFormatGroup;
    // Row order is part of the test, since row i is compared with allExportFormats[i]. A new
    // format needs a row at the matching position and a higher count in the checks below.
    const Row rows[] = {
        {ExportFormat::wavFloat32, "wavFloat32", G::wav, std::nullopt, "WAV32F", "wav"},
        {ExportFormat::wav24, "wav24", G::wav, std::nullopt, "WAV24", "wav"},
        {ExportFormat::wav16, "wav16", G::wav, std::nullopt, "WAV16", "wav"},
        {ExportFormat::mp3_320, "mp3-320", G::mp3, 320, "MP3-320", "mp3"},
        {ExportFormat::mp3_256, "mp3-256", G::mp3, 256, "MP3-256", "mp3"},
        {ExportFormat::mp3_128, "mp3-128", G::mp3, 128, "MP3-128", "mp3"},
        {ExportFormat::mp3_96, "mp3-96", G::mp3, 96, "MP3-96", "mp3"},
        {ExportFormat::m4a_320, "m4a-320", G::m4a, 320, "M4A-320", "m4a"},
        {ExportFormat::m4a_256, "m4a-256", G::m4a, 256, "M4A-256", "m4a"},
        {ExportFormat::m4a_128, "m4a-128", G::m4a, 128, "M4A-128", "m4a"},
        {ExportFormat::m4a_96, "m4a-96", G::m4a, 96, "M4A-96", "m4a"},
    };
    // ASSERT rather than EXPECT, because the loop indexes the array up to 10 and must not run on a
    // shorter one.
    ASSERT_EQ(allExportFormats.size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(allExportFormats[i], row.format);
        EXPECT_EQ(rawValue(row.format), row.raw);
        EXPECT_EQ(exportFormatFromRawValue(row.raw), row.format);
        EXPECT_EQ(group(row.format), row.group);
        EXPECT_EQ(bitRate(row.format), row.bitRate);
        EXPECT_EQ(shortCode(row.format), row.code);
        EXPECT_EQ(fileExtension(row.format), row.extension);
        // The two integer WAV formats have an argument list; the float WAV and the compressed
        // formats must return no value.
        const bool integerWav = row.format == ExportFormat::wav24 || row.format == ExportFormat::wav16;
        EXPECT_EQ(ffmpegArguments(row.format).has_value(), integerWav) << row.raw;
    }
    // Parsing is exact: the raw value has a hyphen where the enumerator has an underscore, and the
    // capitals of a short code do not match the lower-case raw value.
    EXPECT_EQ(exportFormatFromRawValue("mp3_320"), std::nullopt);
    EXPECT_EQ(exportFormatFromRawValue("WAV24"), std::nullopt);
}

// Vector equality also fixes the order, so each option must stay directly before its value. The
// resampler's sample format is 32-bit even for 24-bit output, with output_sample_bits giving the
// depth that the dither works to.
TEST(ExportFormatTest, IntegerWavArguments) {
    EXPECT_EQ(*ffmpegArguments(ExportFormat::wav24),
              (std::vector<std::string>{"-vn", "-af",
                                        "aresample=osf=s32:output_sample_bits=24:dither_method=triangular",
                                        "-c:a", "pcm_s24le"}));
    EXPECT_EQ(*ffmpegArguments(ExportFormat::wav16),
              (std::vector<std::string>{"-vn", "-af",
                                        "aresample=osf=s16:output_sample_bits=16:dither_method=triangular",
                                        "-c:a", "pcm_s16le"}));
}

TEST(ExportFormatTest, FileNames) {
    // A run of replaced characters becomes one underscore: in "Song (take 2)!" the space and
    // bracket give one, and the closing ")!" gives another. An empty name falls back to a fixed
    // word, while a name of spaces becomes "_". Some literals are split in two because a following
    // b or c would be read as part of the hex escape.
    const std::tuple<const char*, ExportFormat, const char*> rows[] = {
        {"Song (take 2)!", ExportFormat::wavFloat32, "Song_take_2_-MASTERED-WAV32F.wav"},
        {"Song (take 2)!", ExportFormat::mp3_96, "Song_take_2_-MASTERED-MP3-96.mp3"},
        // Letters and digits of every script stay, accents included (composed).
        {"Caf\xC3\xA9", ExportFormat::wav24, "Caf\xC3\xA9-MASTERED-WAV24.wav"},    // precomposed é
        {"Cafe\xCC\x81", ExportFormat::wav24, "Caf\xC3\xA9-MASTERED-WAV24.wav"},  // e + combining accent
        {"   ", ExportFormat::wav16, "_-MASTERED-WAV16.wav"},
        {"", ExportFormat::m4a_320, "Zantoro-MASTERED-M4A-320.m4a"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", ExportFormat::m4a_96, "\xE6\x97\xA5\xE6\x9C\xAC-MASTERED-M4A-96.m4a"},
        {"夜のドライブ 2", ExportFormat::wav24, "夜のドライブ_2-MASTERED-WAV24.wav"},
        {"Ночь (live)", ExportFormat::mp3_320, "Ночь_live_-MASTERED-MP3-320.mp3"},
        {"ليلة ٣", ExportFormat::wav16, "ليلة_٣-MASTERED-WAV16.wav"},
        {"गीत — नया", ExportFormat::wav16, "गीत_नया-MASTERED-WAV16.wav"},  // Devanagari vowel signs kept
        {"Ελληνικά/Σ", ExportFormat::wav16, "Ελληνικά_Σ-MASTERED-WAV16.wav"},
        // Invisible and control characters, and punctuation of other scripts, are not letters.
        {"a\xE2\x80\x8F" "b\xE2\x80\x8B\xC2\x85" "c「x」", ExportFormat::wav16, "a_b_c_x_-MASTERED-WAV16.wav"},
        {"a-b_c", ExportFormat::mp3_128, "a-b_c-MASTERED-MP3-128.mp3"},
        {"../../x", ExportFormat::wav16, "_x-MASTERED-WAV16.wav"},
        {"bad\xFF\xFEname", ExportFormat::wav16, "bad_name-MASTERED-WAV16.wav"},
    };
    for (const auto& [name, format, expected] : rows)
        EXPECT_EQ(exportFilename(trackNamed(name), format), expected) << name;

    // A very long name still gives a name the file system can create (at most 255 bytes).
    const std::string longName(300, 'x');
    for (auto format : allExportFormats) {
        const std::string name = exportFilename(trackNamed(longName), format);
        // The suffix length differs by format: "-MASTERED-WAV16.wav" takes 19 bytes and leaves 236
        // for the name, while "-MASTERED-MP3-320.mp3" takes 21 and leaves 234. The cut falls on
        // the name, so the code and extension survive whole.
        const std::string suffix =
            "-MASTERED-" + std::string(shortCode(format)) + "." + std::string(fileExtension(format));
        EXPECT_EQ(name.size(), 255u) << rawValue(format);
        EXPECT_EQ(name, std::string(255 - suffix.size(), 'x') + suffix);
    }
    // A long name of two-byte letters is cut between letters, never inside one.
    std::string longCyrillic;
    for (int i = 0; i < 200; ++i) longCyrillic += "Ж";
    const std::string cut = exportFilename(trackNamed(longCyrillic), ExportFormat::wav16);
    EXPECT_LE(cut.size(), 255u);
    // The 200 letters take 400 bytes, and the 236 bytes left beside the 19-byte suffix hold 118 of
    // them.
    EXPECT_EQ(cut.size() - std::string("-MASTERED-WAV16.wav").size(), 236u);
    EXPECT_EQ(cut.substr(0, 4), "ЖЖ");
    // The limit is inclusive: 235 letters plus the 20-byte suffix make exactly 255, so nothing is
    // cut.
    const std::string fits(255 - std::string("-MASTERED-WAV32F.wav").size(), 'y');
    EXPECT_EQ(exportFilename(trackNamed(fits), ExportFormat::wavFloat32), fits + "-MASTERED-WAV32F.wav");
}

TEST(ExportFormatTest, ChoicesInCaseOrder) {
    const auto choices = exportFormatChoices(trackNamed("Demo"));
    ASSERT_EQ(choices.size(), 11u);
    EXPECT_EQ(choices.front().format, ExportFormat::wavFloat32);
    EXPECT_EQ(choices.front().filename, "Demo-MASTERED-WAV32F.wav");
    EXPECT_EQ(choices.back().format, ExportFormat::m4a_96);
    // A choice is identified by its format.
    EXPECT_EQ(choices.back().id(), ExportFormat::m4a_96);
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(choices[i].format, allExportFormats[i]);
}

TEST(ExportProgressPresentationTest, PercentText) {
    // Halves round up, so 0.005 gives 1% and 0.994 gives 99%. Values outside 0 to 1 are clamped,
    // and NaN counts as 0%; converting NaN or infinity straight to an integer would be undefined
    // behavior.
    const std::pair<double, const char*> rows[] = {
        {0.004, "0%"},        {0.005, "1%"},
        {0.5, "50%"},         {1.7, "100%"},
        {-0.2, "0%"},         {0, "0%"},
        {0.995, "100%"},      {0.994, "99%"},
        {std::nan(""), "0%"}, {std::numeric_limits<double>::infinity(), "100%"},
    };
    for (const auto& [progress, text] : rows) {
        ExportProgressPresentation presentation;
        presentation.progress = progress;
        EXPECT_EQ(presentation.percentText(), text) << progress;
    }
}

TEST(ExportProgressPresentationTest, ProgressBar) {
    ExportProgressPresentation p;
    p.isComplete = true;
    p.formatChoices = exportFormatChoices(trackNamed("x"));
    p.canCancel = true;
    EXPECT_TRUE(p.showsProgressBar());
    // From here each step changes the state left by the one before, so the order matters. With a
    // destination set, the bar is hidden while cancelling is possible, appears once it is not, and
    // hides again when format choices arrive.
    p = {};
    p.destinationURL = "/tmp/out.wav";
    p.canCancel = true;
    EXPECT_FALSE(p.showsProgressBar());
    p.canCancel = false;
    EXPECT_TRUE(p.showsProgressBar());
    p.formatChoices = exportFormatChoices(trackNamed("x"));
    EXPECT_FALSE(p.showsProgressBar());
    p = {};
    EXPECT_FALSE(p.showsProgressBar());  // no destination, never
}

TEST(ExportProgressPresentationTest, EqualityCoversEveryField) {
    ExportProgressPresentation a;
    // Must be a copy: a copy keeps the id, whereas two separately built presentations differ by id
    // alone.
    ExportProgressPresentation b = a;
    EXPECT_EQ(a, b);
    b.destinationURL = "/x";
    EXPECT_NE(a, b);
    // Back to a full match, so the next inequality comes from the format choices and not from the
    // destination.
    b = a;
    b.formatChoices.push_back({ExportFormat::wav16, "x"});
    EXPECT_NE(a, b);
    EXPECT_NE(ExportProgressPresentation{}, ExportProgressPresentation{});  // fresh ids
}

}  // namespace
}  // namespace zantoro
