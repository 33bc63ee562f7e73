/*
 * Follows the convolution ambience from amount to sound: style and amount give a send level, and
 * that level decides whether a filter graph and impulse response files exist at all. One test pins
 * the level curve and one the exact FFmpeg text, while the fixture tests write real WAV files to a
 * temporary folder and read their bytes back. The graph builder and the file writer both return
 * nullopt when the level is too low to use, so the two have to agree on the gate, the styles and
 * the order of the four responses.
 */
#include "engine/graph/ambience_convolution_graph.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "engine/graph/ambience_impulse_response_files.h"

namespace zantoro {
namespace {

using Style = MasteringAmbienceStyle;

TEST(AmbienceSendLevel, GateAndLevels) {
    EXPECT_EQ(ambienceSendLevel(Style::naturalRoom, 0), 0);
    EXPECT_EQ(ambienceSendLevel(Style::naturalRoom, -5), 0);
    // NaN compares false with everything, so a plain range check could let it through; the level
    // still has to come out as 0.
    EXPECT_EQ(ambienceSendLevel(Style::naturalRoom, std::nan("")), 0);
    EXPECT_LE(ambienceSendLevel(Style::naturalRoom, 0.1), kAmbienceUsedAbove);
    EXPECT_LE(ambienceSendLevel(Style::softPlate, 0.1), kAmbienceUsedAbove);
    // The curve is far from linear: a straight line to 0.14 at amount 100 would give 0.14 * 0.0015
    // = 2.1e-4 here, about twenty times more. Soft plate follows at roughly 0.11 / 0.14 of the
    // room's value.
    EXPECT_NEAR(ambienceSendLevel(Style::naturalRoom, 0.15), 1.13e-5, 0.01e-5);
    EXPECT_GT(ambienceSendLevel(Style::naturalRoom, 0.15), kAmbienceUsedAbove);
    EXPECT_NEAR(ambienceSendLevel(Style::softPlate, 0.15), 8.8e-6, 0.1e-6);
    EXPECT_GT(ambienceSendLevel(Style::softPlate, 0.2), kAmbienceUsedAbove);
    EXPECT_NEAR(ambienceSendLevel(Style::naturalRoom, 100), 0.14, 1e-9);
    EXPECT_NEAR(ambienceSendLevel(Style::softPlate, 100), 0.11, 1e-9);
    // Amounts above 100 are held at 100, so the level cannot exceed the style's maximum.
    EXPECT_EQ(ambienceSendLevel(Style::naturalRoom, 250), ambienceSendLevel(Style::naturalRoom, 100));
    EXPECT_EQ(ambienceSendLevel(Style::wideHall, 37), ambienceSendLevel(Style::naturalRoom, 37));
}

TEST(AmbienceConvolutionGraph, TheFourteenStatementsInTheirFFmpeg51Form) {
    const std::string P = "mastering_options_ambience";
    const std::string afir = "afir=dry=1:wet=1:length=1:gtype=none:irfmt=mono:irgain=0.5000";
    // Each output side is the sum of two paths: wet left takes left-to-left and right-to-left, wet
    // right takes the other two. normalize=0 keeps amix from scaling its inputs down, so the dry
    // signal keeps its level. The amount of 55 appears nowhere in this text, because the level is
    // carried by the response files and changing it leaves the graph alone.
    std::string expected =
        "[in]aformat=sample_fmts=flt:channel_layouts=stereo,asplit=2[" + P + "_dry][" + P + "_wet_input];" +
        "[" + P + "_wet_input]asplit=2[" + P + "_left_split][" + P + "_right_split];" + "[" + P +
        "_left_split]pan=mono|c0=c0[" + P + "_left_source];" + "[" + P + "_right_split]pan=mono|c0=c1[" + P +
        "_right_source];" + "[" + P + "_left_source]asplit=2[" + P + "_left_to_left_source][" + P +
        "_left_to_right_source];" + "[" + P + "_right_source]asplit=2[" + P + "_right_to_left_source][" + P +
        "_right_to_right_source];" + "[" + P + "_left_to_left_source][1:a]" + afir + "[" + P +
        "_left_to_left];" + "[" + P + "_left_to_right_source][2:a]" + afir + "[" + P + "_left_to_right];" +
        "[" + P + "_right_to_left_source][3:a]" + afir + "[" + P + "_right_to_left];" + "[" + P +
        "_right_to_right_source][4:a]" + afir + "[" + P + "_right_to_right];" + "[" + P + "_left_to_left][" +
        P + "_right_to_left]amix=inputs=2:duration=longest:normalize=0," +
        "aformat=sample_fmts=flt:channel_layouts=mono[" + P + "_wet_left];" + "[" + P + "_left_to_right][" +
        P + "_right_to_right]amix=inputs=2:duration=longest:normalize=0," +
        "aformat=sample_fmts=flt:channel_layouts=mono[" + P + "_wet_right];" + "[" + P + "_wet_left][" + P +
        "_wet_right]amerge=inputs=2,aformat=sample_fmts=flt:channel_layouts=stereo[" + P + "_wet];" + "[" +
        P + "_dry][" + P + "_wet]amix=inputs=2:duration=longest:normalize=0,aformat=sample_fmts=flt:" +
        "channel_layouts=stereo[out]";
    EXPECT_EQ(buildAmbienceConvolutionGraph(Style::softPlate, AmbienceIRInputLabels{}, "in", "out", 55, P),
              expected);
    EXPECT_EQ(buildAmbienceConvolutionGraph(Style::naturalRoom, AmbienceIRInputLabels{}, "in", "out", 0, P),
              std::nullopt);
    // The same amount falls on different sides of the gate: soft plate reaches about 8.8e-6 and
    // gets no graph, natural room reaches about 1.13e-5 and gets one.
    EXPECT_EQ(buildAmbienceConvolutionGraph(Style::softPlate, AmbienceIRInputLabels{}, "in", "out", 0.15, P),
              std::nullopt);
    EXPECT_NE(
        buildAmbienceConvolutionGraph(Style::naturalRoom, AmbienceIRInputLabels{}, "in", "out", 0.15, P),
        std::nullopt);
    // A usable level is not enough; without labels for the response inputs there is nothing to
    // convolve with, so no graph is built.
    EXPECT_EQ(buildAmbienceConvolutionGraph(Style::naturalRoom, std::nullopt, "in", "out", 50, P),
              std::nullopt);
}

class AmbienceFiles : public ::testing::Test {
protected:
    // The test name keeps the fixture's tests out of each other's folders. The seed may repeat
    // between runs, so whatever an earlier run left behind is removed before the folder is
    // created.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("zantoro-ambience-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // A file that cannot be opened gives an empty vector instead of an error, so callers check the
    // size before they index into the bytes.
    static std::vector<uint8_t> read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Reads a little-endian value, and the caller guarantees four bytes from that offset. The top
    // byte is cast first because shifting a promoted int by 24 could run into its sign bit.
    static uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
    }
    std::filesystem::path dir;
};

TEST_F(AmbienceFiles, NaturalRoomAt48kHzWritesFourMonoFloatFiles) {
    auto inputs = writeAmbienceImpulseResponses(dir, 48000, Style::naturalRoom, 55);
    ASSERT_TRUE(inputs);
    // The order matters as much as the names: the default labels 1:a to 4:a feed the graph's paths
    // in this same sequence, so swapped files would cross the channels without any error.
    const char* names[] = {"left-to-left.wav", "left-to-right.wav", "right-to-left.wav",
                           "right-to-right.wav"};
    ASSERT_EQ(inputs->inputs.size(), 4u);
    EXPECT_EQ(inputs->labels, AmbienceIRInputLabels{});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(inputs->inputs[i].url, dir / "natural-ambience-ir" / names[i]);
        EXPECT_TRUE(inputs->inputs[i].inputOptions.empty());
        auto bytes = read(inputs->inputs[i].url);
        // A 44-byte header plus 30720 samples of 4 bytes makes 122924; at 48 kHz that is 0.64
        // seconds. ASSERT stops here on a short file, before the fixed offsets below are read.
        ASSERT_EQ(bytes.size(), 122924u) << names[i];
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
        // The RIFF size leaves out the 8 bytes of its own tag and size field.
        EXPECT_EQ(u32(bytes, 4), 122924u - 8);
        EXPECT_EQ(bytes[20], 3);  // IEEE float
        EXPECT_EQ(bytes[22], 1);  // mono
        EXPECT_EQ(u32(bytes, 24), 48000u);
        EXPECT_EQ(u32(bytes, 28), 192000u);
        EXPECT_EQ(u32(bytes, 40), 30720u * 4);
    }
    // The responses carry the wet level; the first sound comes after the shortest line (13.7 ms).
    auto ll = read(inputs->inputs[0].url);
    // Finds the first non-zero sample: 13.7 ms * 48000 = 657.6, which rounds to 658. A silent
    // response would leave the index at 0 and fail the check.
    float first = 0;
    size_t firstIndex = 0;
    for (size_t i = 0; i < 30720; ++i) {
        std::memcpy(&first, ll.data() + 44 + 4 * i, 4);
        if (first != 0) {
            firstIndex = i;
            break;
        }
    }
    EXPECT_EQ(firstIndex, 658u);
}

TEST_F(AmbienceFiles, NoAmbienceMeansNoFolder) {
    EXPECT_EQ(writeAmbienceImpulseResponses(dir, 48000, Style::naturalRoom, 0), std::nullopt);
    EXPECT_EQ(writeAmbienceImpulseResponses(dir, 48000, Style::softPlate, 0.1), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "natural-ambience-ir"));
}

TEST_F(AmbienceFiles, WideHallWritesTheNaturalRoomAndAnEmptyResponseIsAHeader) {
    // Separate parents are needed because both styles write to the same folder name, and the
    // second call would otherwise replace the first one's files.
    auto hall = writeAmbienceImpulseResponses(dir / "a", 44100, Style::wideHall, 30);
    auto room = writeAmbienceImpulseResponses(dir / "b", 44100, Style::naturalRoom, 30);
    ASSERT_TRUE(hall && room);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(read(hall->inputs[i].url), read(room->inputs[i].url));

    writeFloat32ImpulseResponse({}, 0, dir / "empty.wav");
    auto empty = read(dir / "empty.wav");
    ASSERT_EQ(empty.size(), 44u);
    EXPECT_EQ(u32(empty, 24), 1u);  // a rate below 1 is written as 1
    EXPECT_EQ(u32(empty, 40), 0u);
}

TEST_F(AmbienceFiles, AFailedWriteReportsTheFileSystemError) {
    // The temporary stream closes at the end of this statement, leaving an ordinary file under the
    // folder's name, so the response folder cannot be created there.
    std::ofstream(dir / "natural-ambience-ir") << "a file where the folder should be";
    EXPECT_THROW(writeAmbienceImpulseResponses(dir, 48000, Style::naturalRoom, 50), std::exception);
}

}  // namespace
}  // namespace zantoro
