#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/fallback_output_device.h"
#include "platform/null_audio_output_device.h"
#include "platform/pulse_output_device.h"

namespace zantoro {
namespace {

int countRender(void* context, uint32_t frameCount, OutputBufferList&) noexcept {
    *static_cast<uint64_t*>(context) += frameCount;
    return 0;
}

Error failure(AudioOutputErrorCode code, const std::string& text) {
    return Error(std::string(kAudioOutputErrorDomain), static_cast<int64_t>(code), text);
}

// Two stand-in outputs (a sound server's and the sound card's) behind one FallbackOutputDevice. Each
// reports its own latency, so the tests can tell which one plays.
struct TwoOutputs {
    NullAudioOutputDevice* server = nullptr;
    NullAudioOutputDevice* card = nullptr;
    int serverMade = 0;
    int cardMade = 0;
    std::optional<Error> serverFails;
    std::optional<Error> cardFails;
    FallbackOutputDevice device{{[this] { return make(server, serverMade, serverFails, 0.15); },
                                 [this] { return make(card, cardMade, cardFails, 0.08); }}};

    std::unique_ptr<AudioOutputDevice> make(NullAudioOutputDevice*& slot, int& made,
                                            const std::optional<Error>& fails, double latency) {
        NullAudioOutputDevice::Options options;
        options.outputLatency = latency;
        auto output = std::make_unique<NullAudioOutputDevice>(options);
        output->setStartError(fails);
        slot = output.get();
        ++made;
        return output;
    }
};

TEST(FallbackOutputDevice, PlaysThroughTheFirstOutputThatStarts) {
    uint64_t rendered = 0;
    {
        // The server answers: the card is never opened.
        TwoOutputs outputs;
        outputs.device.configure({48000, 2}, &countRender, &rendered);
        outputs.device.start();
        EXPECT_TRUE(outputs.device.isRunning());
        EXPECT_EQ(outputs.device.active(), outputs.server);
        EXPECT_EQ(outputs.cardMade, 0);
        EXPECT_DOUBLE_EQ(outputs.device.outputLatency(), 0.15);
        EXPECT_EQ(outputs.server->format(), (AudioOutputFormat{48000, 2}));
        EXPECT_EQ(outputs.server->pump(1000), 1000u);
        EXPECT_EQ(rendered, 1000u);
    }
    {
        // No server: the card plays, configured with the same format and render.
        TwoOutputs outputs;
        outputs.serverFails = failure(AudioOutputErrorCode::noDevice, "no server");
        rendered = 0;
        outputs.device.configure({44100, 1}, &countRender, &rendered);
        outputs.device.start();
        EXPECT_TRUE(outputs.device.isRunning());
        EXPECT_EQ(outputs.device.active(), outputs.card);
        EXPECT_FALSE(outputs.server->isRunning());
        EXPECT_DOUBLE_EQ(outputs.device.outputLatency(), 0.08);
        EXPECT_EQ(outputs.card->format(), (AudioOutputFormat{44100, 1}));
        EXPECT_EQ(outputs.card->pump(512), 512u);
        EXPECT_EQ(rendered, 512u);
        outputs.device.stop();
        EXPECT_FALSE(outputs.device.isRunning());
        EXPECT_EQ(outputs.device.outputLatency(), 0);
    }
    {
        // Neither starts: the last output's error (the one a machine without sound has always shown).
        TwoOutputs outputs;
        outputs.serverFails = failure(AudioOutputErrorCode::noDevice, "no server");
        outputs.cardFails = Error("PortAudio", -9985, "Device unavailable");
        outputs.device.configure({48000, 2}, &countRender, &rendered);
        try {
            outputs.device.start();
            FAIL() << "started without an output";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain, "PortAudio");
            EXPECT_EQ(e.code, -9985);
        }
        EXPECT_FALSE(outputs.device.isRunning());
        EXPECT_EQ(outputs.device.active(), nullptr);
        EXPECT_EQ(outputs.device.outputLatency(), 0);
    }
}

TEST(FallbackOutputDevice, EveryStartPrefersTheFirstAgainAndReconfiguresWhatWasMade) {
    uint64_t rendered = 0;
    TwoOutputs outputs;
    outputs.serverFails = failure(AudioOutputErrorCode::noDevice, "no server");
    outputs.device.configure({48000, 2}, &countRender, &rendered);
    outputs.device.start();
    ASSERT_EQ(outputs.device.active(), outputs.card);
    outputs.device.start();  // running: nothing is tried again (a start counts when it succeeds)
    EXPECT_EQ(outputs.server->startCount(), 0);
    EXPECT_EQ(outputs.card->startCount(), 1);

    // The server came up meanwhile: the next start plays through it, and the card is closed.
    outputs.device.stop();
    outputs.server->setStartError(std::nullopt);
    outputs.device.start();
    EXPECT_EQ(outputs.device.active(), outputs.server);
    EXPECT_FALSE(outputs.card->isRunning());
    EXPECT_EQ(outputs.serverMade, 1);
    EXPECT_EQ(outputs.cardMade, 1);

    // A new format reaches both (each closes its stream), and the next start opens the first with it.
    outputs.device.configure({96000, 2}, &countRender, &rendered);
    EXPECT_FALSE(outputs.device.isRunning());
    EXPECT_EQ(outputs.server->configureCount(), 2);
    EXPECT_EQ(outputs.card->configureCount(), 2);
    outputs.device.start();
    EXPECT_EQ(outputs.server->format(), (AudioOutputFormat{96000, 2}));

    // The playing output stops on its own (its server went away): the next start falls back.
    outputs.server->stop();
    outputs.server->setStartError(failure(AudioOutputErrorCode::noDevice, "gone"));
    EXPECT_FALSE(outputs.device.isRunning());
    outputs.device.start();
    EXPECT_EQ(outputs.device.active(), outputs.card);

    // Reset forgets the format everywhere: a start without a new one is refused.
    outputs.device.reset();
    outputs.server->setStartError(std::nullopt);
    try {
        outputs.device.start();
        FAIL() << "started without a format";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, static_cast<int64_t>(AudioOutputErrorCode::notConfigured));
    }
}

TEST(PulseBufferMetrics, KeepTheLatencyQueuedAndAskForMoreSeveralTimesPerBuffer) {
    constexpr uint32_t serverDefault = std::numeric_limits<uint32_t>::max();
    struct Case {
        AudioOutputFormat format;
        double latency;
        uint32_t requestFrames;
        PulseBufferMetrics expected;
        double reported;
    };
    const Case cases[] = {
        // 150 ms of stereo at 48 kHz, asked for in 1024-frame pieces.
        {{48000, 2}, 0.15, 1024, {serverDefault, 7200 * 8, 7200 * 8, 1024 * 8}, 0.15},
        {{44100, 1}, 0.15, 1024, {serverDefault, 6615 * 4, 6615 * 4, 1024 * 4}, 0.15},
        // A short buffer is still asked for in quarters.
        {{48000, 2}, 0.005, 1024, {serverDefault, 240 * 8, 240 * 8, 60 * 8}, 0.005},
        // Nonsense latencies: the default, or the longest the stream takes.
        {{48000, 2}, std::nan(""), 1024, {serverDefault, 9600 * 8, 9600 * 8, 1024 * 8}, kPulseTargetLatency},
        {{48000, 2}, 1e9, 1024, {serverDefault, 96000 * 8, 96000 * 8, 1024 * 8}, 2.0},
    };
    for (const Case& c : cases) {
        const PulseBufferMetrics metrics = pulseBufferMetrics(c.format, c.latency, c.requestFrames);
        EXPECT_EQ(metrics, c.expected) << c.format.sampleRate << " " << c.latency;
        EXPECT_NEAR(pulseBufferSeconds(c.format, metrics.targetLength), c.reported, 1e-9) << c.latency;
    }
    EXPECT_EQ(pulseBufferSeconds({0, 2}, 57600), 0);
}

TEST(PulseAudioOutputDevice, WithoutAServerStartFailsAtOnceAndNothingRuns) {
    // A server address where none can be: the same path a machine without a sound server takes.
    const std::string nowhere = "unix:/nonexistent/zantoro-test/native";
    EXPECT_FALSE(PulseAudioOutputDevice::serverAnswers(nowhere, 1));
    PulseAudioOutputDevice device({nowhere, kPulseTargetLatency});
    uint64_t rendered = 0;
    struct Case {
        std::optional<AudioOutputFormat> format;
        AudioOutputErrorCode expected;
    };
    const Case cases[] = {
        {std::nullopt, AudioOutputErrorCode::notConfigured},
        {AudioOutputFormat{-1, 2}, AudioOutputErrorCode::invalidFormat},
        {AudioOutputFormat{48000, 0}, AudioOutputErrorCode::invalidFormat},
        {AudioOutputFormat{48000, 33}, AudioOutputErrorCode::invalidFormat},
        {AudioOutputFormat{48000, 2}, AudioOutputErrorCode::noDevice},
    };
    for (const Case& c : cases) {
        if (c.format) device.configure(*c.format, &countRender, &rendered);
        try {
            device.start();
            FAIL() << "started";
        } catch (const Error& e) {
            EXPECT_EQ(e.domain, kAudioOutputErrorDomain);
            EXPECT_EQ(e.code, static_cast<int64_t>(c.expected)) << e.description;
        }
        EXPECT_FALSE(device.isRunning());
        EXPECT_EQ(device.outputLatency(), 0);
    }
    device.stop();
    device.reset();
    EXPECT_EQ(rendered, 0u);
}

}  // namespace
}  // namespace zantoro
