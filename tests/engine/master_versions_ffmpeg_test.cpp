#include <gtest/gtest.h>

#include <cmath>

#include "engine/render_driver.h"
#include "engine/support/engine_fixtures.h"
#include "model/dynamics_style.h"

namespace zantoro {
namespace {

using testing::TestSignal;

// Mean square of one channel-summed stretch of the master, in dB.
double levelDb(const PcmBuffer& buffer, int64_t from, int64_t to) {
    double sum = 0;
    for (int64_t f = from; f < to; ++f)
        for (uint32_t c = 0; c < buffer.channelCount(); ++c) {
            const double x = buffer.sample(c, f);
            sum += x * x;
        }
    const double meanSquare = sum / std::max<int64_t>(1, (to - from) * buffer.channelCount());
    return 10 * std::log10(std::max(meanSquare, 1e-20));
}

// Every version's chain (each has its own compressors and stages between the last resampler and the
// loudness measurement) must give a master that carries the whole song: steady material stays steady to
// its last second, and the master lines up with the source.
TEST(MasterVersions, EveryVersionKeepsTheWholeSongAtItsRate) {
    testing::ScopedAppSupportRoot support;
    const double rate = 44100;
    const Float32AudioClipPtr source = testing::clipOf(TestSignal::music, rate, 4.0);
    for (DynamicsStyle style : {DynamicsStyle::moreDynamic, DynamicsStyle::neutral, DynamicsStyle::punchier,
                                DynamicsStyle::denser}) {
        SCOPED_TRACE(std::string(storedName(style)));
        MasteringOptions options;
        options.dynamics = style;
        RenderDiagnostics diagnostics;
        RenderHooks hooks;
        hooks.diagnostics = &diagnostics;
        const Float32AudioClipPtr master =
            renderMaster(source, options, testing::shippedPack(style), nullptr, hooks);
        if (std::getenv("ZANTORO_PRINT_GRAPHS")) std::printf("%s\n", diagnostics.bodyGraphs[0].c_str());
        const PcmBuffer& out = master->pcmBuffer();
        ASSERT_EQ(out.sampleRate(), rate);
        ASSERT_EQ(out.frameLength(), source->pcmBuffer().frameLength());

        const int64_t second = static_cast<int64_t>(rate);
        const double first = levelDb(out, second, 2 * second);
        const double last = levelDb(out, 3 * second, 4 * second);
        EXPECT_GT(first, -30.0);
        EXPECT_NEAR(last, first, 3.0) << "the master does not carry the source to its end";
        EXPECT_EQ(testing::bestLag(source->pcmBuffer(), out, 2048, 2 * second), 0);
    }
}

}  // namespace
}  // namespace zantoro
