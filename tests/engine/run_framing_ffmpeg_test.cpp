// The runs read work WAVs in long packets and hand long frames to the filters that work sample by sample,
// for their CPU. Their figures and the master must stay what the reader's own 512-frame packets gave.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <span>

#include "audio/float32_wav.h"
#include "engine/analysis/source_analysis.h"
#include "engine/capability_cache.h"
#include "engine/final_pass.h"
#include "engine/graph/ambience_convolution_graph.h"
#include "engine/graph/filter_graph_text.h"
#include "engine/graph/firequalizer_filter.h"
#include "engine/graph/source_repair_graph.h"
#include "engine/headroom_check.h"
#include "engine/render_commands.h"
#include "engine/source_metadata.h"
#include "engine/support/engine_fixtures.h"
#include "engine/tool_run.h"
#include "platform/atomic_file.h"

namespace zantoro {
namespace {

using testing::TestSignal;

std::span<const uint8_t> bytesOf(const std::string& data) {
    return {reinterpret_cast<const uint8_t*>(data.data()), data.size()};
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The arguments with the long-packet request taken out: the reader's own packets.
std::vector<std::string> withReaderPackets(std::vector<std::string> args) {
    const auto at = std::find(args.begin(), args.end(), kWavInputPacket[0]);
    EXPECT_NE(at, args.end()) << "no long-packet request to take out";
    if (at != args.end()) args.erase(at, at + 2);
    return args;
}

// Removes every `part` from `text`.
std::string without(std::string text, std::string_view part) {
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

// Four seconds of the generated mix at `rate`, scaled by `gain`, as the float WAV the render writes.
std::filesystem::path writeSource(const testing::ScopedTemporaryFolder& folder, double rate,
                                  double gain = 1) {
    const std::filesystem::path source = folder.path() / "source.float32.wav";
    const PcmBuffer pcm = testing::generateSignal(TestSignal::music, rate, 4.0);
    const std::array<uint8_t, 44> header = canonicalFloat32WavHeader(pcm);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    for (uint32_t i = 0; i < pcm.frameLength(); ++i) {
        for (uint32_t c = 0; c < pcm.channelCount(); ++c) {
            const float value = static_cast<float>(pcm.sample(c, i) * gain);
            bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }
    writeFileAtomically(source, bytes);
    return source;
}

class LongPackets : public ::testing::TestWithParam<double> {};

// The inspection's 24 kHz copy and its loudness figures are those of the reader's own packets.
TEST_P(LongPackets, InspectionReadsTheSameCopyAndLoudness) {
    testing::ScopedTemporaryFolder folder;
    const std::filesystem::path source = writeSource(folder, GetParam());
    const std::vector<std::string> args = meteredInspectionArguments(source);
    const CapturedRun longRun = runFFmpegCapturingOutput(testing::systemFFmpeg(), args);
    const CapturedRun readerRun = runFFmpegCapturingOutput(testing::systemFFmpeg(), withReaderPackets(args));
    EXPECT_TRUE(longRun.standardOutput == readerRun.standardOutput) << "the 24 kHz copy differs";
    EXPECT_EQ(
        sourceAnalysisFromOutput(bytesOf(longRun.standardOutput), longRun.standardError, source.string()),
        sourceAnalysisFromOutput(bytesOf(readerRun.standardOutput), readerRun.standardError,
                                 source.string()));
}

// The FIR's rounding follows the frames: the headroom's peak moves, by far less than its whole-decibel steps.
TEST_P(LongPackets, HeadroomPeakWithinAThousandthOfADecibel) {
    const int rate = static_cast<int>(GetParam());
    testing::ScopedTemporaryFolder folder;
    const std::filesystem::path source = writeSource(folder, rate, 2.0);
    const PremiumFinishingPack pack = testing::shippedPack();
    HeadroomInputs in;
    in.repairGraph = buildSourceStageRepairGraph(false, false, 48000, "work", 0, pack);
    in.firFilter = firequalizerFilter(48000, 512, pack);
    in.highpassHz = 24;
    in.highpassPasses = 1;
    const std::string graph = headroomCandidateGraph(in, 0);
    std::vector<std::string> seen;
    const ToolRunner reader = [&](const std::filesystem::path& exe, const std::vector<std::string>& args) {
        seen = args;
        return runTool(exe, withReaderPackets(args));
    };
    const double longPeak = runPeakMeasurement(testing::systemFFmpeg(), source, graph, "base");
    const double readerPeak = runPeakMeasurement(testing::systemFFmpeg(), source, graph, "base", reader);
    EXPECT_NEAR(longPeak, readerPeak, 0.001);
    EXPECT_GT(longPeak, -3.0);  // a peak of the loud fixture, not of silence
}

INSTANTIATE_TEST_SUITE_P(Rates, LongPackets, ::testing::Values(48000.0, 44100.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)); });

// The final pass's oversampled limiter gives the same master sample for sample from long packets.
TEST(LongPackets, FinalPassWritesTheSameMaster) {
    testing::ScopedTemporaryFolder folder;
    const std::filesystem::path polished = writeSource(folder, 48000, 1.5);
    FinalPassLayout layout;
    layout.renderRate = 48000;
    layout.outputRate = 48000;
    layout.trimStartFrames = 512;
    layout.renderFrames = 4 * 48000 - 512;
    layout.outputFrames = layout.renderFrames;
    layout.attackMs = 2.5;
    layout.releaseMs = 80;
    const std::string graph = finalPassGraph(layout, {6.0, true, -1.06});
    const std::filesystem::path longMaster = folder.path() / "long.wav";
    const std::filesystem::path readerMaster = folder.path() / "reader.wav";
    runTool(testing::systemFFmpeg(), finalPassArguments(polished, graph, longMaster));
    runTool(testing::systemFFmpeg(), withReaderPackets(finalPassArguments(polished, graph, readerMaster)));
    const std::string bytes = fileBytes(longMaster);
    EXPECT_GT(bytes.size(), 4u * 48000 * 8 - 512 * 8);
    EXPECT_TRUE(bytes == fileBytes(readerMaster)) << "the masters differ";
}

// After the FIR the body's head works sample by sample (the saturation's clippers and exciter, the mid/side
// compressors and equalizers): in long frames it hands on the same samples, also from a resampled source.
TEST(LongFrames, BodyHeadAfterTheFirIsTheSameSampleForSample) {
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        testing::ScopedTemporaryFolder folder;
        const std::filesystem::path source = writeSource(folder, rate, 1.5);
        const PremiumFinishingPack pack = testing::shippedPack();
        const std::string head = joinGraphStatements(
            {buildSourceStageRepairGraph(false, false, 48000, "work", 0, pack),
             labelledFilterChain("work", "base",
                                 baseChainFilters(4.4, 24, 1, firequalizerFilter(48000, 512, pack), 3)),
             "[base]asplit=2[dry][sat]", "[sat]asplit=2[satlow][sathigh]",
             "[satlow]lowpass=f=120.0,volume=1.1341,asoftclip=type=tanh:threshold=0.6000:output=0.6400["
             "lowsat]",
             "[sathigh]highpass=f=5000.0,aexciter=amount=0.3500:drive=5.0000:blend=0.0000:freq=7500.0:"
             "ceil=16000.0,volume=0.5500,asoftclip=type=atan:threshold=0.7200:output=0.7500[highsat]",
             "[dry][lowsat][highsat]amix=inputs=3:weights='1 0.1800 0.0600':normalize=0[tone]",
             "[tone]asplit=2[ms1][ms2]", "[ms1]pan=mono|c0=.5*FL+.5*FR[mid]",
             "[ms2]pan=mono|c0=.5*FL-.5*FR[side]", "[mid]asplit=2[mid_main][mid_sc]",
             "[mid_sc]highpass=f=120.0[mid_detector]",
             "[mid_main][mid_detector]sidechaincompress=threshold=0.1200:ratio=3.3000:attack=8.0:release=160."
             "0:"
             "knee=2.5000:link=maximum:detection=rms:mix=0.7000:makeup=1.0,"
             "equalizer=f=3000.0:t=q:w=0.9000:g=1.0063:precision=f64[midp]",
             "[side]highpass=f=130.0,acompressor=threshold=0.0600:ratio=3.0000:attack=35.0:release=250.0:"
             "knee=3.0000:link=average:detection=rms:mix=0.8000[sidep]",
             "[midp][sidep]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR,pan=stereo|c0=c0+c1|c1=c0-"
             "c1,"
             "aformat=sample_fmts=flt:channel_layouts=stereo,asetnsamples=n=1024:p=0[cut]"});
        ASSERT_NE(head.find(kLongFrames), std::string::npos);
        const auto run = [&](const std::string& graph, const char* name) {
            const std::filesystem::path out = folder.path() / name;
            runTool(testing::systemFFmpeg(),
                    pipelineStageArguments({{source, {}}}, graph, {{"cut", out, true}}, false));
            return fileBytes(out);
        };
        const std::string longFrames = run(head, "long.raw");
        EXPECT_GT(longFrames.size(), 3u * 48000 * 8);
        EXPECT_TRUE(longFrames == run(without(head, "," + std::string(kLongFrames)), "reader.raw"))
            << "the head's output differs";
    }
}

// One run of the full help gives the verdict the single help texts and the filter listing gave.
TEST(FullHelp, ThisFFmpegAnswersAsItsSingleHelpTexts) {
    const auto text = [](const std::vector<std::string>& args) {
        const ToolOutput output = runTool(testing::systemFFmpeg(), args);
        return output.standardOutput + "\n" + output.standardError;
    };
    const ToolchainCapabilities single = evaluateToolchain(text({"-hide_banner", "-h", "filter=aresample"}),
                                                           text({"-hide_banner", "-h", "filter=alimiter"}),
                                                           text({"-hide_banner", "-filters"}));
    EXPECT_EQ(evaluateFullHelp(text({"-hide_banner", "-h", "full"})), single);
    EXPECT_EQ(inspectToolchain(defaultToolRunner(), testing::systemFFmpeg()), single);
}

}  // namespace
}  // namespace zantoro
