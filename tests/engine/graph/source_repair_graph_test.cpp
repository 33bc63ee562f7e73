#include "engine/graph/source_repair_graph.h"

#include <gtest/gtest.h>

#include "engine/graph/test_pack.h"

namespace zantoro {
namespace {

const std::string kHead =
    "[0:a]aresample=ochl=stereo:osf=flt,aformat=sample_fmts=flt:channel_layouts=stereo[decoded]";
std::string tail(const std::string& from, int rate = 48000) {
    return "[" + from + "]aresample=osr=" + std::to_string(rate) +
           ":ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts=flt:channel_layouts=stereo["
           "work]";
}
std::string narrowing(const std::string& from) {
    return "[" + from +
           "]asplit=2[repair_mid_src][repair_side_src];[repair_mid_src]pan=mono|c0=.5*FL+.5*FR[repair_mid];"
           "[repair_side_src]pan=mono|c0=.5*FL-.5*FR[repair_side];[repair_side]highpass=f=120.0[repair_side_"
           "hp];"
           "[repair_mid][repair_side_hp]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[repair_ms];"
           "[repair_ms]stereotools=mode=ms>lr[repaired]";
}

TEST(SourceRepairGraph, TheExamplesOfEachStage) {
    auto pack = test::graphTestPack();
    struct Case {
        const char* name;
        bool declip, wide;
        double trim;
        std::string expected;
    };
    const Case cases[] = {
        {"clean", false, false, 0,
         "[0:a]aresample=ochl=stereo:osf=flt,aformat=sample_fmts=flt:channel_layouts=stereo[decoded];["
         "decoded]"
         "aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts=flt:"
         "channel_layouts=stereo[work]"},
        {"trim", false, false, -3, kHead + ";[decoded]volume=-3.0000dB[staged];" + tail("staged")},
        {"declip", true, false, 0, kHead + ";[decoded]adeclip=w=55:o=75:a=8:t=10[staged];" + tail("staged")},
        {"trim and declip", true, false, -3,
         kHead + ";[decoded]volume=-3.0000dB,adeclip=w=55:o=75:a=8:t=10[staged];" + tail("staged")},
        {"positive trim adds nothing", false, false, 2, kHead + ";" + tail("decoded")},
        {"wide without staging", false, true, 0, kHead + ";" + narrowing("decoded") + ";" + tail("repaired")},
        {"wide after staging", true, true, -3,
         kHead + ";[decoded]volume=-3.0000dB,adeclip=w=55:o=75:a=8:t=10[staged];" + narrowing("staged") +
             ";" + tail("repaired")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildSourceStageRepairGraph(c.declip, c.wide, 48000, "work", c.trim, pack), c.expected)
            << c.name;
    EXPECT_EQ(buildSourceStageRepairGraph(false, false, 44100, "work", 0, pack),
              kHead + ";" + tail("decoded", 44100));
}

// A declipped source is repaired channel by channel (two runs side by side), then joined and finished.
TEST(SourceRepairGraph, ChannelByChannelDeclip) {
    auto pack = test::graphTestPack();
    EXPECT_EQ(buildChannelDeclipGraph(0, -3, pack),
              kHead + ";[decoded]volume=-3.0000dB,pan=mono|c0=c0,adeclip=w=55:o=75:a=8:t=10[declipped]");
    EXPECT_EQ(buildChannelDeclipGraph(1, 0, pack),
              kHead + ";[decoded]pan=mono|c0=c1,adeclip=w=55:o=75:a=8:t=10[declipped]");
    const std::string join = "[0:a][1:a]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[staged]";
    EXPECT_EQ(buildJoinedRepairGraph(false, 48000, "work", pack), join + ";" + tail("staged"));
    EXPECT_EQ(buildJoinedRepairGraph(true, 44100, "work", pack),
              join + ";" + narrowing("staged") + ";" + tail("repaired", 44100));
}

TEST(SourceRepairGraph, DeclipOptionsStayInsideWhatFFmpegAccepts) {
    auto pack = test::graphTestPack();
    pack.sourceStage.declipWindow = 5;
    pack.sourceStage.declipOverlap = 200;
    pack.sourceStage.declipArtifact = 100;
    pack.sourceStage.declipThreshold = 0;
    EXPECT_EQ(buildSourceStageRepairGraph(true, false, 48000, "work", 0, pack),
              kHead + ";[decoded]adeclip=w=10:o=95:a=25:t=1[staged];" + tail("staged"));
}

}  // namespace
}  // namespace zantoro
