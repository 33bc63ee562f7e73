/*
 * Pins the exact text of the filter graphs that repair a source, so a change of filter, option,
 * number format or order shows up as a string mismatch; FFmpeg itself is not run. Most expected
 * strings are put together from a decoding head, a mid/side narrowing and a resampling tail. The
 * pieces are linked by bracketed labels, so the input label of each must be the output label of
 * the one before it. The declip window is checked both by itself and inside the graphs that carry
 * it.
 */
#include "engine/graph/source_repair_graph.h"

#include <gtest/gtest.h>

#include "engine/graph/test_pack.h"

namespace zantoro {
namespace {

// Brings the source to stereo float under the label [decoded]. The join graph does without it,
// because its two inputs have already been through this step.
const std::string kHead =
    "[0:a]aresample=ochl=stereo:osf=flt,aformat=sample_fmts=flt:channel_layouts=stereo[decoded]";
// `from` names whichever stage ran last: "decoded" if nothing was done, "staged" after a trim or
// declip, "repaired" after the narrowing.
std::string tail(const std::string& from, int rate = 48000) {
    return "[" + from + "]aresample=osr=" + std::to_string(rate) +
           ":ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts=flt:channel_layouts=stereo["
           "work]";
}
// Mid is half the sum of the channels and side half their difference: left 0.6 and right 0.2 give
// 0.4 and 0.2. The high-pass sits on the side alone, so low frequencies lose their stereo
// difference while the mid passes unfiltered. Its 120.0 comes from the test pack.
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
    // The clean case is written out in full, which also checks the head and tail helpers the other
    // cases rely on. Trim and declip share one link with the trim first, and [staged] appears only
    // when at least one of them acts.
    const Case cases[] = {
        {"clean", false, false, 0,
         "[0:a]aresample=ochl=stereo:osf=flt,aformat=sample_fmts=flt:channel_layouts=stereo[decoded];["
         "decoded]"
         "aresample=osr=48000:ochl=stereo:osf=flt:resampler=soxr:precision=28,aformat=sample_fmts=flt:"
         "channel_layouts=stereo[work]"},
        {"trim", false, false, -3, kHead + ";[decoded]volume=-3.0000dB[staged];" + tail("staged")},
        {"declip", true, false, 0,
         kHead + ";[decoded]adeclip=w=55:o=75:a=8:t=10:m=s[staged];" + tail("staged")},
        {"trim and declip", true, false, -3,
         kHead + ";[decoded]volume=-3.0000dB,adeclip=w=55:o=75:a=8:t=10:m=s[staged];" + tail("staged")},
        {"positive trim adds nothing", false, false, 2, kHead + ";" + tail("decoded")},
        {"wide without staging", false, true, 0, kHead + ";" + narrowing("decoded") + ";" + tail("repaired")},
        {"wide after staging", true, true, -3,
         kHead + ";[decoded]volume=-3.0000dB,adeclip=w=55:o=75:a=8:t=10:m=s[staged];" + narrowing("staged") +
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
    EXPECT_EQ(buildChannelDeclipGraph(0, -3, 0.01, pack),
              kHead + ";[decoded]volume=-3.0000dB,pan=mono|c0=c0,adeclip=w=55:o=75:a=8:t=10:m=s[declipped]");
    // Channel 1 selects c1, and a trim of 0 dB leaves the volume filter out instead of writing a
    // gain of zero.
    EXPECT_EQ(buildChannelDeclipGraph(1, 0, 0.01, pack),
              kHead + ";[decoded]pan=mono|c0=c1,adeclip=w=55:o=75:a=8:t=10:m=s[declipped]");
    // Input 0 becomes the left channel and input 1 the right, so the order of the two files
    // matters. There is no volume filter here: the trim was applied in the channel runs, and a
    // second one would lower the level twice.
    const std::string join = "[0:a][1:a]join=inputs=2:channel_layout=stereo:map=0.0-FL|1.0-FR[staged]";
    EXPECT_EQ(buildJoinedRepairGraph(false, 48000, "work", pack), join + ";" + tail("staged"));
    EXPECT_EQ(buildJoinedRepairGraph(true, 44100, "work", pack),
              join + ";" + narrowing("staged") + ";" + tail("repaired", 44100));
}

// A heavily clipped source gets a short window (the declipper's time grows with the cube of the clipped
// runs it solves); the pack's window holds below that and is never lengthened.
TEST(SourceRepairGraph, HeavilyClippedSourcesAreDeclippedWithTheShortWindow) {
    struct Case {
        const char* name;
        int64_t packWindow;
        double clippedFraction;
        int64_t window;
    };
    // From a fraction of 0.05, that value included, the result is the smaller of 20 and the pack's
    // window: 55 becomes 20, while 15 stays 15.
    const Case cases[] = {
        {"clean", 55, 0, 55},
        {"just below 5 %", 55, 0.0499, 55},
        {"from 5 %", 55, 0.05, 20},
        {"all of it", 55, 1, 20},
        {"a pack window already shorter", 15, 0.3, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pack = test::graphTestPack();
        pack.sourceStage.declipWindow = c.packWindow;
        EXPECT_EQ(declipWindowMs(pack, c.clippedFraction), c.window);
        const std::string declip = "adeclip=w=" + std::to_string(c.window) + ":o=75:a=8:t=10:m=s";
        // The per-channel graph and the stereo graph must both carry the window that
        // declipWindowMs returns, or the same source would be repaired differently on the two
        // paths.
        EXPECT_EQ(buildChannelDeclipGraph(1, -3, c.clippedFraction, pack),
                  kHead + ";[decoded]volume=-3.0000dB,pan=mono|c0=c1," + declip + "[declipped]");
        EXPECT_EQ(buildSourceStageRepairGraph(true, false, 48000, "work", 0, pack, c.clippedFraction),
                  kHead + ";[decoded]" + declip + "[staged];" + tail("staged"));
    }
}

TEST(SourceRepairGraph, DeclipOptionsStayInsideWhatFFmpegAccepts) {
    auto pack = test::graphTestPack();
    // Each value lies outside the range of its filter option, and FFmpeg refuses a graph with such
    // a value. They are moved to the nearest limit: 5 up to 10, 200 down to 95, 100 down to 25 and
    // 0 up to 1.
    pack.sourceStage.declipWindow = 5;
    pack.sourceStage.declipOverlap = 200;
    pack.sourceStage.declipArtifact = 100;
    pack.sourceStage.declipThreshold = 0;
    EXPECT_EQ(buildSourceStageRepairGraph(true, false, 48000, "work", 0, pack),
              kHead + ";[decoded]adeclip=w=10:o=95:a=25:t=1:m=s[staged];" + tail("staged"));
}

}  // namespace
}  // namespace zantoro
