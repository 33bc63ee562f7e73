/*
 * Pins the small text and table helpers that the engine's filter graphs rest on. The graph tests
 * compare whole strings, since FFmpeg receives exactly this text: single filters are formatted
 * first, then chained between labels, then joined into statements. The remaining tests fix error
 * codes and messages, the shared analysis window, the extension and encoder lookups, and the
 * clean-up of a work folder.
 */
#include "engine/graph/filter_graph_text.h"

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/graph/engine_errors.h"
#include "engine/graph/engine_tables.h"

namespace zantoro {
namespace {

// Without a rate both osr and the soxr settings are left out. With one, precision defaults to 28,
// and a precision of 0 becomes 28 or stays 0 depending on the last argument.
TEST(FilterGraphText, ResamplerWithAndWithoutARate) {
    EXPECT_EQ(aresampleFilter(std::nullopt), "aresample=ochl=stereo:osf=flt");
    EXPECT_EQ(aresampleFilter(24000, 24, false),
              "aresample=osr=24000:ochl=stereo:osf=flt:resampler=soxr:precision=24");
    EXPECT_EQ(aresampleFilter(44100, 0, true),
              "aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:precision=28");
    EXPECT_EQ(aresampleFilter(44100, 0, false),
              "aresample=osr=44100:ochl=stereo:osf=flt:resampler=soxr:precision=0");
    EXPECT_EQ(aresampleFilter(192000),
              "aresample=osr=192000:ochl=stereo:osf=flt:resampler=soxr:precision=28");
}

// Only osf follows the third argument; isf stays fltp even when the output is dbl.
TEST(FilterGraphText, FloatResamplerNamesItsOutputFormatAndWorksInSinglePrecision) {
    EXPECT_EQ(floatResampler(192000, 20, "dbl"),
              "aresample=osr=192000:ochl=stereo:osf=dbl:isf=fltp:resampler=soxr:precision=20");
    EXPECT_EQ(floatResampler(44100, 24, "fltp"),
              "aresample=osr=44100:ochl=stereo:osf=fltp:isf=fltp:resampler=soxr:precision=24");
}

TEST(FilterGraphText, LabelledChainJoinsFiltersAndFallsBackToAnull) {
    EXPECT_EQ(labelledFilterChain("cache_in", "cache", {"aformat=sample_fmts=flt:channel_layouts=stereo"}),
              "[cache_in]aformat=sample_fmts=flt:channel_layouts=stereo[cache]");
    // A statement needs a filter between its labels, so an empty list becomes anull, which passes
    // the audio through unchanged.
    EXPECT_EQ(labelledFilterChain("a", "b", {}), "[a]anull[b]");
    EXPECT_EQ(labelledFilterChain("0:a", "x", {"volume=1dB", "anull"}), "[0:a]volume=1dB,anull[x]");
    EXPECT_EQ(joinGraphStatements({"[a]anull[b]", "[b]anull[c]"}), "[a]anull[b];[b]anull[c]");
    EXPECT_EQ(joinGraphStatements({}), "");
}

TEST(FilterGraphText, NumbersUseAFullStopUnderAGermanLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer this pointer
    // refers to.
    std::string saved = std::setlocale(LC_ALL, nullptr);
    bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // A German locale would print 0,5000, and FFmpeg reads a comma as the separator between
    // filters.
    EXPECT_EQ(graphNumber(0.5, 4), "0.5000");
    EXPECT_EQ(graphNumber(-3.0, 4), "-3.0000");
    EXPECT_EQ(graphNumber(1234.56, 1), "1234.6");
    // The locale belongs to the whole process, so it is put back for later tests. EXPECT does not
    // leave the function, so this line runs even after a mismatch.
    std::setlocale(LC_ALL, saved.c_str());
    if (!german) GTEST_LOG_(INFO) << "de_DE.UTF-8 not installed; checked under the C locale only";
}

TEST(EngineErrors, DomainCodesAndMessages) {
    Error e = masteringEngineError("Unable to parse peak level.", 206);
    EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
    EXPECT_EQ(e.code, 206);
    EXPECT_EQ(e.description, "Unable to parse peak level.");

    Error filter = missingFilterError("afir");
    Error metadata = masteringEngineError(std::string(engine_error_message::metadata),
                                          engine_error_code::missingFilterOrMetadata);
    // Code 203 covers several different failures, so only the description tells a missing filter
    // from unreadable metadata.
    EXPECT_EQ(filter.code, 203);
    EXPECT_EQ(metadata.code, 203);
    EXPECT_EQ(filter.description, "FFmpeg is missing required audio filter 'afir'.");
    EXPECT_EQ(metadata.description, "Unable to read audio stream metadata.");
    EXPECT_NE(filter.description, metadata.description);

    EXPECT_EQ(unsupportedFirSampleRateError(32000).description, "Unsupported FIR sample rate: 32000");
    EXPECT_EQ(unsupportedFirSampleRateError(32000).code, 204);
    EXPECT_EQ(analysisDataError("/tmp/a.wav").description, "Unable to analyze audio data for /tmp/a.wav");
    EXPECT_EQ(inspectionDataError("/tmp/a.wav").description, "Unable to inspect audio data for /tmp/a.wav");
    EXPECT_EQ(inspectionDataError("/tmp/a.wav").code, 203);
}

TEST(EngineTables, HannWindowIsSymmetricWithZeroEnds) {
    const auto& w = analysisHannWindow();
    EXPECT_EQ(w[0], 0.0f);
    EXPECT_EQ(w[4095], 0.0f);
    // Exact equality is intended: both halves must hold identical floats, not merely close ones.
    for (int j = 0; j < 4096; ++j) EXPECT_EQ(w[j], w[4095 - j]) << j;
    // With an even length the peak lies between samples 2047 and 2048, so each is about 1.5e-7
    // short of 1.
    EXPECT_NEAR(w[2047], 1.0f, 1e-6);
    EXPECT_EQ(&analysisHannWindow(), &w);  // built once
}

TEST(EngineTables, LossyExtensionsAndEncoderFormats) {
    EXPECT_EQ(lossySourceExtensions().size(), 7u);
    // Ignoring case, these nine spellings are the seven table entries. The lookup expects no
    // leading dot, so the ".mp3" form that std::filesystem's extension() returns has to be
    // stripped first.
    for (const char* e : {"mp3", "MP3", "Opus", "oPuS", "m4a", "aac", "mp4", "m4b", "ogg"})
        EXPECT_TRUE(isLossySourceExtension(e)) << e;
    for (const char* e : {"wav", "flac", "aif", "caf", "", ".mp3"})
        EXPECT_FALSE(isLossySourceExtension(e)) << e;
    EXPECT_EQ(encoderSampleFormat("aac_at"), "s16");
    EXPECT_EQ(encoderSampleFormat("libfdk_aac"), "s16");
    EXPECT_EQ(encoderSampleFormat("aac"), "fltp");
    EXPECT_EQ(encoderSampleFormat("libmp3lame"), "fltp");
    // An encoder outside the table gives nullopt rather than a default format, so the caller has
    // to handle that case.
    EXPECT_EQ(encoderSampleFormat("pcm_s16le"), std::nullopt);
}

TEST(EngineTables, RemovingAWorkDirectoryNeverFails) {
    auto root = std::filesystem::temp_directory_path() / "zantoro-engine-tables-test";
    std::filesystem::create_directories(root / "output");
    // A nested file makes sure the removal is recursive; the stream is already closed when the
    // folder is deleted.
    std::ofstream(root / "output" / "x.wav") << "data";
    removeRenderWorkDirectory(root);
    EXPECT_FALSE(std::filesystem::exists(root));
    removeRenderWorkDirectory(root);  // missing: nothing happens
    SUCCEED();
}

}  // namespace
}  // namespace zantoro
