#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "preview/support/playback_fixtures.h"
#include "runtime/scheduler.h"

namespace zantoro::test {

// Polls `condition` until it holds or `bound` passes; for threads whose progress a test waits for (never
// for timing). Returns the condition's last value.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A player on a hand-driven null device, a manual scheduler and a virtual clock, with its settings in a
// temporary file and its diagnostic lines captured.
class PlayerFixture : public ::testing::Test {
protected:
    static constexpr double kRate = 1000.0;

    PlayerFixture()
        : directory_(std::filesystem::temp_directory_path() /
                     ("zantoro-player-" + std::to_string(std::random_device{}()))),
          settings(directory_ / "settings.json") {}
    ~PlayerFixture() override {
        player.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    void SetUp() override { player = makePlayer(); }

    std::unique_ptr<AudioPreviewEngine> makePlayer() {
        return std::make_unique<AudioPreviewEngine>(
            [this] {
                auto device = std::make_unique<NullAudioOutputDevice>(deviceOptions);
                if (startError) device->setStartError(*startError);
                devices.push_back(device.get());
                return device;
            },
            scheduler, clock, settings, [this](std::string_view line) { lines.emplace_back(line); });
    }

    NullAudioOutputDevice& device() { return *devices.back(); }

    // Prepares the format, installs a window in the original slot and makes it live (not playing).
    void loadWindow(std::shared_ptr<const PcmBuffer> buffer, double start, std::optional<double> timeline,
                    double at = 0, const PlaybackProcessingMode& mode = PlaybackProcessingMode::bypass()) {
        player->prepareFormat(*buffer);
        player->playbackState().prepareSlot(PreviewPlaybackSlot::original, std::move(buffer), start, timeline,
                                            timeline, mode, 1.0f);
        ASSERT_TRUE(player->activatePreparedSlot(PreviewPlaybackSlot::original, false, at));
    }

    // Renders one tick's worth of audio, then lets the tick run.
    void step(int ticks = 1) {
        for (int i = 0; i < ticks; ++i) {
            device().pump(static_cast<size_t>(kRate * 0.05), 25);
            scheduler.advance(std::chrono::milliseconds(50));
        }
    }

    std::filesystem::path directory_;
    VirtualClock clock;
    ManualScheduler scheduler{clock};
    SettingsStore settings;
    NullAudioOutputDevice::Options deviceOptions;
    std::optional<Error> startError;
    std::vector<NullAudioOutputDevice*> devices;
    std::vector<std::string> lines;
    std::unique_ptr<AudioPreviewEngine> player;
};

}  // namespace zantoro::test
