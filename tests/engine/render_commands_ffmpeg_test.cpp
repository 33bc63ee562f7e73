/*
 * Writes three seconds of generated music to a float WAV and puts the real FFmpeg over it three
 * times: the metered inspection, the separate analysis pass and the plain inspection. The first
 * two runs are parsed into analyses that must be equal, and the first and third must give the same
 * bytes on standard output. The parameters repeat this for different rates and channel counts.
 */
#include <gtest/gtest.h>

#include <span>

#include "engine/analysis/source_analysis.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/render_commands.h"
#include "engine/source_metadata.h"
#include "engine/support/engine_fixtures.h"
#include "platform/atomic_file.h"

namespace zantoro {
namespace {

using testing::TestSignal;

// The span borrows the string's storage, so the captured run it comes from has to outlive it.
std::span<const uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

struct MeteredCase {
    const char* name;
    double rate;
    uint32_t channels;
};

// GoogleTest finds this by argument-dependent lookup; without it a case is printed as the raw
// bytes of the struct, pointer included.
void PrintTo(const MeteredCase& c, std::ostream* os) {
    *os << c.name;
}

class MeteredInspection : public ::testing::TestWithParam<MeteredCase> {};

// A render of a source that needs no repair at its own rate takes its analysis from the inspection run: that
// run must read the very copy and loudness the analysis pass reads, and inspect what the plain inspection
// inspects.
TEST_P(MeteredInspection, ReadsWhatTheAnalysisPassReads) {
    const MeteredCase& c = GetParam();
    testing::ScopedTemporaryFolder folder;
    const std::filesystem::path source = folder.path() / "source.float32.wav";
    const WavImage image =
        testing::clipOf(TestSignal::music, c.rate, 3.0, c.channels)->canonicalFloat32WavData();
    writeFileAtomically(source,
                        std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    const PremiumFinishingPack pack = testing::shippedPack();

    const CapturedRun metered =
        runFFmpegCapturingOutput(testing::systemFFmpeg(), meteredInspectionArguments(source));
    // Both builders get the label "work": the analysis graph reads on from the pad the repair
    // graph ends in.
    const CapturedRun analysisPass = runFFmpegCapturingOutput(
        testing::systemFFmpeg(),
        sourceAnalysisArguments(
            source.string(), sourceAnalysisGraph(buildSourceStageRepairGraph(
                                                     false, false, static_cast<int>(c.rate), "work", 0, pack),
                                                 "work")));
    const SourceAnalysis fromInspection =
        sourceAnalysisFromOutput(bytesOf(metered.standardOutput), metered.standardError, source.string());
    EXPECT_EQ(fromInspection, sourceAnalysisFromOutput(bytesOf(analysisPass.standardOutput),
                                                       analysisPass.standardError, source.string()));
    // Two empty readings would be equal too; a loudness above -40 shows that the meter heard the
    // music.
    EXPECT_GT(fromInspection.integratedLufs, -40.0);

    const CapturedRun plain = runFFmpegCapturingOutput(testing::systemFFmpeg(), inspectionArguments(source));
    // Compared inside EXPECT_TRUE so that a mismatch does not print both copies, some 576,000
    // bytes each (3 s of 24 kHz stereo at 4 bytes a sample).
    EXPECT_TRUE(metered.standardOutput == plain.standardOutput) << "the 24 kHz copy differs";
}

INSTANTIATE_TEST_SUITE_P(Sources, MeteredInspection,
                         ::testing::Values(MeteredCase{"Stereo48k", 48000, 2},
                                           MeteredCase{"Stereo44k", 44100, 2},
                                           MeteredCase{"Mono48k", 48000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantoro
