/*
 * Compares the loudness loss predicted for the limiter with the loss FFmpeg's limiter really
 * causes. Each case generates six seconds of material, measures it and builds the estimate once.
 * For each of two drives it then renders the final pass to a file, reads that back and measures it
 * with the same meter. The applied gain is counted out, so just the limiter's share is compared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "audio/ffmpeg_runner.h"
#include "audio/float32_audio_clip.h"
#include "engine/final_pass.h"
#include "engine/limiter_loudness.h"
#include "engine/master_meter.h"
#include "engine/support/engine_fixtures.h"
#include "platform/atomic_file.h"

namespace zantoro {
namespace {

using testing::TestSignal;

struct EstimateCase {
    const char* name;
    TestSignal signal;
    double rate;
    double attackMs, releaseMs;
};

// GoogleTest finds this function through the argument's namespace and uses it in failure messages;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const EstimateCase& c, std::ostream* os) {
    *os << c.name;
}

class LimiterEstimateAgainstFFmpeg : public ::testing::TestWithParam<EstimateCase> {};

// The estimate against the final pass itself (FFmpeg's oversampled limiter): the loudness the limiter
// takes, as the engine's meter reads the written master, at a light and a heavy drive.
TEST_P(LimiterEstimateAgainstFFmpeg, ExpectsTheLossTheFinalPassTakes) {
    const EstimateCase& c = GetParam();
    testing::ScopedTemporaryFolder folder;
    const PcmBuffer body = testing::generateSignal(c.signal, c.rate, 6);
    const std::filesystem::path bodyFile = folder.path() / "body.wav";
    const WavImage image = Float32AudioClip::fromBuffer(body, "wav")->canonicalFloat32WavData();
    writeFileAtomically(bodyFile,
                        std::string_view(reinterpret_cast<const char*>(image->data()), image->size()));
    const Ebur128Summary unlimited = measureLoudness(body, 0, body.frameLength());
    const LimiterLoudnessEstimate estimate(body, 0, body.frameLength(), c.attackMs, c.releaseMs);
    // An estimate that is not usable returns not-a-number for the loss, which would make the
    // comparisons below meaningless.
    ASSERT_TRUE(estimate.usable());

    FinalPassLayout layout;
    // Equal rates and lengths on both sides keep a rate conversion or a cut from adding to the
    // measured difference.
    layout.renderRate = layout.outputRate = static_cast<int>(c.rate);
    layout.renderFrames = layout.outputFrames = body.frameLength();
    layout.attackMs = c.attackMs;
    layout.releaseMs = c.releaseMs;
    for (double drive : {2.0, 8.0}) {
        FinalPassSettings settings;
        settings.limiterOn = true;
        settings.limitDb = -1.06;
        // Places the true peak `drive` dB above the limit, whatever the level of the material.
        // With a peak of -3, a drive of 8 needs 8 + 3 - 1.06 = 9.94 dB, which lifts the peak to
        // 6.94, and that is 8 above -1.06.
        settings.gainDb = drive - unlimited.truePeakDbtp + settings.limitDb;
        const std::filesystem::path master = folder.path() / "master.wav";
        runFFmpeg(testing::systemFFmpeg(),
                  finalPassArguments(bodyFile, finalPassGraph(layout, settings), master,
                                     needsSecondTruePeakOpinion(layout.outputRate)));
        const Float32AudioClipPtr clip = Float32AudioClip::loadFloat32Wav(master, "wav", false);
        const PcmBuffer& written = clip->pcmBuffer();
        // The loudness the gain alone would give, less what the master really has: -20 LUFS with
        // 9.94 dB of gain would be -10.06, so a master at -12.06 has lost 2 LU.
        const double loss = unlimited.integratedLufs + settings.gainDb -
                            measureLoudness(written, 0, written.frameLength()).integratedLufs;
        // The tolerance grows with the loss: 0.2 LU at a loss of 2 and 0.3 LU at a loss of 4.
        EXPECT_NEAR(estimate.lossAt(drive), loss, 0.1 + 0.05 * loss) << "drive " << drive;
        std::printf("[figures] %s: drive %.1f dB, loss %.3f LU, expected %.3f\n", c.name, drive, loss,
                    estimate.lossAt(drive));
    }
}

// The case names become part of the test names, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    GeneratedMaterial, LimiterEstimateAgainstFFmpeg,
    ::testing::Values(EstimateCase{"music48", TestSignal::music, 48000, 1, 40},
                      EstimateCase{"music44SlowRelease", TestSignal::music, 44100, 3, 110},
                      EstimateCase{"clipped48", TestSignal::clipped, 48000, 1, 40}),
    [](const ::testing::TestParamInfo<EstimateCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantoro
