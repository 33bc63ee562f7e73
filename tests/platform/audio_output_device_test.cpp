/*
 * Drives two audio outputs through the same cycle of configure, start, stop and reset, and watches
 * what reaches the render callback. RampSource is that callback: it numbers the frames and records
 * the calls and the calling thread in atomics, which the tests read from their own thread. The
 * null device is pumped by hand or runs its own thread; PortAudio is tried on whatever the machine
 * has and, in a child process, on ALSA's null device. A format must be configured before start,
 * and reset drops it again.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/null_audio_output_device.h"
#include "platform/portaudio_output_device.h"

namespace zantoro {
namespace {

// Writes frame numbers (per channel offset) so tests can see which calls rendered what.
struct RampSource {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> calls{0};
    std::atomic<std::thread::id> thread{};

    // The device takes a plain function and a context pointer, so the object comes back in through
    // context.
    static int render(void* context, uint32_t frameCount, OutputBufferList& list) noexcept {
        auto* self = static_cast<RampSource*>(context);
        // fetch_add returns the count before this call, which is the number of the block's first
        // frame: after a block of 100, the next one starts at 100.
        const uint64_t start = self->frames.fetch_add(frameCount);
        for (uint32_t b = 0; b < list.count; ++b) {
            if (list.buffers[b].data == nullptr) continue;
            for (uint32_t i = 0; i < frameCount; ++i)
                list.buffers[b].data[i] = float(start + i) + 0.5f * float(b);
        }
        // The count rises before the thread id is stored, so a reader that waited for a single
        // call could still find the empty id. Tests that look at the thread wait for several
        // calls.
        self->calls.fetch_add(1);
        self->thread.store(std::this_thread::get_id());
        return 0;
    }
};

bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look after the deadline, in case the condition came true during the final sleep.
    return condition();
}

TEST(NullAudioOutputDevice, ManualPumpRendersInBlocksAndCaptures) {
    NullAudioOutputDevice::Options options;
    options.blockSize = 100;
    options.capturesOutput = true;
    NullAudioOutputDevice device(options);
    RampSource source;
    EXPECT_EQ(device.pump(10), 0u);  // not configured, not started
    device.configure({44100, 2}, &RampSource::render, &source);
    EXPECT_EQ(device.pump(10), 0u);  // not started
    device.start();
    EXPECT_TRUE(device.isRunning());
    EXPECT_EQ(device.pump(250), 250u);
    EXPECT_EQ(device.renderCallCount(), 3u);  // 100 + 100 + 50
    const auto captured = device.captured();
    ASSERT_EQ(captured.size(), 2u);
    ASSERT_EQ(captured[0].size(), 250u);
    // Channel 0 holds the plain frame number, and 249 as the last one shows that numbering ran on
    // through all three blocks. Channel 1 is shifted by 0.5, so its first frame is 0 + 0.5.
    EXPECT_EQ(captured[0][249], 249.0f);
    EXPECT_EQ(captured[1][0], 0.5f);
    device.stop();
    EXPECT_FALSE(device.isRunning());
    EXPECT_EQ(device.configureCount(), 1);
    EXPECT_EQ(device.startCount(), 1);
}

TEST(NullAudioOutputDevice, StartFailuresAndMissingConfiguration) {
    NullAudioOutputDevice device;
    RampSource source;
    try {
        device.start();
        FAIL() << "started without a format";
    } catch (const Error& e) {
        EXPECT_EQ(e.domain, kAudioOutputErrorDomain);
        EXPECT_EQ(e.code, static_cast<int64_t>(AudioOutputErrorCode::notConfigured));
    }
    device.configure({48000, 2}, &RampSource::render, &source);
    // The injected error stays in force until it is cleared with nullopt. The format outlives the
    // failed start, so the next start needs no new configure.
    device.setStartError(Error("PortAudio", -9985, "Device unavailable"));
    EXPECT_THROW(device.start(), Error);
    EXPECT_FALSE(device.isRunning());
    device.setStartError(std::nullopt);
    device.start();
    EXPECT_TRUE(device.isRunning());
    device.reset();
    EXPECT_FALSE(device.isRunning());
    EXPECT_THROW(device.start(), Error);  // reset dropped the format
}

TEST(NullAudioOutputDevice, ThreadedRendersOnItsOwnThreadAndStopIsSynchronous) {
    NullAudioOutputDevice::Options options;
    options.mode = NullAudioOutputDevice::Mode::threaded;
    options.blockSize = 64;
    std::atomic<bool> hookRan{false};
    options.onRenderThreadStart = [&] { hookRan = true; };
    NullAudioOutputDevice device(options);
    RampSource source;
    device.configure({48000, 1}, &RampSource::render, &source);
    device.start();
    // More than twenty calls mean the render thread is well under way, so the start hook must have
    // run and the thread id is set.
    ASSERT_TRUE(waitFor([&] { return source.calls.load() > 20; }));
    EXPECT_TRUE(hookRan.load());
    EXPECT_NE(source.thread.load(), std::this_thread::get_id());
    device.stop();
    // Read after stop has returned, so the count must be final. The 20 ms pause is 960 frames at
    // 48000 Hz, or fifteen blocks of 64, enough for a thread that is still rendering to give
    // itself away.
    const uint64_t after = source.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(source.calls.load(), after);
    // Restart, then destroy while running.
    device.start();
    // The source keeps counting across the restart, so progress is measured from the count at the
    // stop.
    ASSERT_TRUE(waitFor([&] { return source.calls.load() > after + 5; }));
}

TEST(PortAudioOutputDevice, ConfigureNeverFailsAndStartWithoutFormatThrows) {
    PortAudioOutputDevice device;
    EXPECT_FALSE(device.isRunning());
    try {
        device.start();
        FAIL() << "started without a format";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, static_cast<int64_t>(AudioOutputErrorCode::notConfigured));
    }
    RampSource source;
    // configure only takes note of the format, however odd; the check comes with start. The second
    // call replaces the first, so start judges a rate of -1 with no channels.
    device.configure({12345.0, 3}, &RampSource::render, &source);
    device.configure({-1.0, 0}, &RampSource::render, &source);
    try {
        device.start();
        FAIL() << "started an impossible format";
    } catch (const Error& e) {
        EXPECT_EQ(e.code, static_cast<int64_t>(AudioOutputErrorCode::invalidFormat));
    }
    // Both calls must also work on a device that never managed to start.
    device.stop();
    device.reset();
}

TEST(PortAudioOutputDevice, StartOnTheDefaultDeviceEitherRunsOrThrowsACleanError) {
    // Machines without a sound card (build servers) are normal: start() throws and nothing crashes.
    PortAudioOutputDevice device;
    RampSource source;
    device.configure({48000, 2}, &RampSource::render, &source);
    try {
        device.start();
        EXPECT_TRUE(device.isRunning());
        device.stop();
        EXPECT_FALSE(device.isRunning());
    } catch (const Error& e) {
        EXPECT_FALSE(e.description.empty());
        EXPECT_FALSE(device.isRunning());
        // The failure may come from PortAudio itself or from the device class, each with its own
        // domain.
        EXPECT_TRUE(e.domain == "PortAudio" || e.domain == kAudioOutputErrorDomain) << e.domain;
    }
}

// ALSA's null PCM as the default device gives a real PortAudio callback thread without a sound card.
// ALSA reads ~/.asoundrc when PortAudio initialises, so this runs in a fresh process.
void runOnNullPcm() {
    // The process id keeps runs that happen at the same time out of each other's folder.
    const auto home =
        std::filesystem::temp_directory_path() / ("zantoro-alsa-null-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // The stream is a temporary that closes at the end of the statement, so the settings are on
    // disk before PortAudio starts.
    std::ofstream(home / ".asoundrc") << "pcm.!default { type null }\nctl.!default { type hw card 0 }\n";
    ::setenv("HOME", home.c_str(), 1);
    // The parent process sees only the exit status, so failed checks are counted here and turned
    // into the exit code at the end.
    int failures = 0;
    {
        // This block makes the device go away before the folder is removed; std::exit would not
        // run the destructors of local objects.
        PortAudioOutputDevice device;
        RampSource source;
        for (double rate : {44100.0, 48000.0, 96000.0}) {
            device.configure({rate, 2}, &RampSource::render, &source);
            device.start();
            if (!device.isRunning()) ++failures;
            // One source serves all three rates and its counters go on rising, so each round
            // compares with its own starting count.
            const uint64_t before = source.calls.load();
            if (!waitFor([&] { return source.calls.load() > before + 3; })) ++failures;
            if (source.thread.load() == std::this_thread::get_id()) ++failures;
            device.stop();
            const uint64_t stopped = source.calls.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (source.calls.load() != stopped) ++failures;
        }
        device.start();  // restart after stop, then destroyed while running
    }
    std::filesystem::remove_all(home);
    std::exit(failures == 0 ? 0 : 1);
}

TEST(PortAudioOutputDeviceDeathTest, RunsOnAlsaNullDevice) {
    // The threadsafe style runs the test program anew for the child, whereas the fast style only
    // forks and would inherit a PortAudio already set up by earlier tests, with the old HOME.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runOnNullPcm(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zantoro
