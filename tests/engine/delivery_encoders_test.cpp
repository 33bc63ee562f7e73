/*
 * Checks the choices made before a lossy encode: which AAC encoder to use, which sample format and
 * rate to feed it, and how far the MP3 coder scales its input. The encoder name is the key that
 * ties them together, since the format and delivery rate are both looked up by it. The functions
 * are called directly with plain values, so no encoder runs.
 */
#include "engine/delivery_encoders.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace zantoro {
namespace {

TEST(DeliveryEncoders, AacChoiceOrder) {
    EXPECT_EQ(chooseAACEncoder(std::set<std::string>{"aac", "aac_at"}), "aac_at");
    EXPECT_EQ(chooseAACEncoder(std::set<std::string>{"aac", "libfdk_aac"}), "libfdk_aac");
    // Neither an MP3 encoder nor a stray "=" token in the set may sway the choice.
    EXPECT_EQ(chooseAACEncoder(std::set<std::string>{"libmp3lame", "aac", "="}), "aac");
    for (const std::set<std::string>& names :
         {std::set<std::string>{}, std::set<std::string>{"libmp3lame"}}) {
        try {
            chooseAACEncoder(names);
            // Reached only if nothing was thrown; it records a failure without ending the loop, so
            // the second set is still tried.
            ADD_FAILURE() << "no AAC encoder must fail";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain, "Zantoro.MasteringEngine");
            EXPECT_EQ(e.code, 202);
            EXPECT_EQ(e.description, "FFmpeg does not advertise a supported AAC encoder.");
        }
    }
}

TEST(DeliveryEncoders, SampleFormats) {
    EXPECT_EQ(deliveryEncoderSampleFormat("aac_at"), "s16");
    EXPECT_EQ(deliveryEncoderSampleFormat("libfdk_aac"), "s16");
    EXPECT_EQ(deliveryEncoderSampleFormat("aac"), "fltp");
    EXPECT_EQ(deliveryEncoderSampleFormat("libmp3lame"), "fltp");
    EXPECT_EQ(deliveryEncoderSampleFormat("libopus"), "fltp");
}

TEST(DeliveryEncoders, RateTable) {
    struct Row {
        int source, mp3, render, aacAt, aac;
    };
    // The aac_at rate is the render rate, halved when that is 88200 or 96000: 32000 renders at
    // 96000 and is delivered at 48000. Plain aac keeps the source rate up to 96000.
    const Row rows[] = {
        {8000, 8000, 48000, 48000, 8000},     {11025, 11025, 44100, 44100, 11025},
        {22050, 22050, 44100, 44100, 22050},  {32000, 32000, 96000, 48000, 32000},
        {37800, 32000, 44100, 44100, 37800},  {44100, 44100, 44100, 44100, 44100},
        {47250, 48000, 48000, 48000, 47250},  {48000, 48000, 48000, 48000, 48000},
        {50000, 48000, 88200, 44100, 50000},  {64000, 48000, 88200, 44100, 64000},
        {88200, 44100, 88200, 44100, 88200},  {90000, 44100, 96000, 48000, 90000},
        {96000, 48000, 96000, 48000, 96000},  {100000, 48000, 96000, 48000, 96000},
        {176400, 44100, 88200, 44100, 96000}, {192000, 48000, 96000, 48000, 96000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.source);
        EXPECT_EQ(mp3SampleRate(r.source), r.mp3);
        EXPECT_EQ(deliverySampleRate("libmp3lame", r.source), r.mp3);
        EXPECT_EQ(normalizedRenderSampleRate(r.source), r.render);
        EXPECT_EQ(deliverySampleRate("aac_at", r.source), r.aacAt);
        EXPECT_EQ(deliverySampleRate("aac", r.source), r.aac);
        EXPECT_EQ(deliverySampleRate("libfdk_aac", r.source), r.aac);
    }
}

TEST(DeliveryEncoders, RateEdges) {
    // The midpoint of 8000 and 11025 is 9512.5, so 9512 goes down and 9513 goes up.
    EXPECT_EQ(mp3SampleRate(9500), 8000);
    EXPECT_EQ(mp3SampleRate(9512), 8000);
    EXPECT_EQ(mp3SampleRate(9513), 11025);
    // A rate that divides no render rate goes up to the next one, even when it is 1 Hz past a
    // lower one.
    EXPECT_EQ(normalizedRenderSampleRate(88199), 88200);
    EXPECT_EQ(normalizedRenderSampleRate(88201), 96000);
    EXPECT_EQ(normalizedRenderSampleRate(44099), 44100);
    EXPECT_EQ(normalizedRenderSampleRate(44101), 48000);
    // Zero and negative rates fall back to 48000.
    EXPECT_EQ(normalizedRenderSampleRate(0), 48000);
    EXPECT_EQ(normalizedRenderSampleRate(-44100), 48000);
    EXPECT_EQ(deliverySampleRate("aac", 7000), 8000);
    EXPECT_EQ(deliverySampleRate("libfdk_aac", 192000), 96000);
}

// LAME's input scale per bit rate, as a -6 dBFS sine through FFmpeg's libmp3lame decodes: -0.445 dB up to
// 160 kbps, -0.264 dB at 192, -0.175 dB at 224, none at 256 and 320. Between listed rates the nearer counts,
// the higher of two as near.
TEST(DeliveryEncoders, Mp3CoderInputScale) {
    // 176 is 16 from both 160 and 192 and takes the higher rate's 0.97; 8 and 1000 take the end
    // values.
    const std::pair<int, double> cases[] = {{8, 0.95},   {96, 0.95},   {128, 0.95}, {160, 0.95},
                                            {175, 0.95}, {176, 0.97},  {192, 0.97}, {224, 0.98},
                                            {240, 1.0},  {256, 1.0},   {320, 1.0},  {1000, 1.0}};
    for (const auto& [kbps, scale] : cases) EXPECT_EQ(mp3CoderInputScale(kbps), scale) << kbps;
}

}  // namespace
}  // namespace zantoro
