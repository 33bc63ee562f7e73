// The whole road of a new song through the real decoder, the real engine and the real threads: import,
// mastering, storing, and finding it all again in a new studio on the same folders.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/integrated_loudness.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/event_loop.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro::test {
namespace {

// Five seconds of something like a mix: a bass line, chords, a noisy hat and a little stereo width.
void writeGeneratedSong(const std::filesystem::path& path) {
    constexpr double rate = 44100;
    const size_t frames = static_cast<size_t>(5 * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double beat = std::fmod(t, 0.5);
        const double bass = 0.30 * std::sin(2 * M_PI * 55 * t) * std::exp(-beat * 4);
        const double chord = 0.08 * (std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) +
                                     std::sin(2 * M_PI * 329.6 * t));
        const double hat = std::fmod(t + 0.25, 0.5) < 0.03 ? 0.05 * noise(random) : 0.0;
        channels[0][i] = static_cast<float>(bass + chord * 1.1 + hat);
        channels[1][i] = static_cast<float>(bass + chord * 0.9 - hat);
    }
    writeClipFile(*Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(rate, channels)), "wav"),
                  path);
}

class StudioRoundTrip : public ::testing::Test {
protected:
    StudioRoundTrip() : settings(folders.root.path() / "settings.json") {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        setAppSupportRootForTesting(folders.root.path() / "support");
    }
    ~StudioRoundTrip() override {
        setAppSupportRootForTesting(std::nullopt);
        ResourceBundle::setMainForTesting(std::nullopt);
    }

    std::unique_ptr<MasteringStudioViewModel> startStudio(AudioPreviewEngine& player) {
        return std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{threads.runtime(), service, player, settings, folders.folders(),
                               folders.diagnostics(), StudioFolders::keys()});
    }
    std::unique_ptr<AudioPreviewEngine> makePlayer() {
        return std::make_unique<AudioPreviewEngine>([] { return std::make_unique<NullAudioOutputDevice>(); },
                                                    threads.loop(), SteadyClock::shared(), settings,
                                                    [](std::string_view) {});
    }

    StudioFolders folders;
    SettingsStore settings;
    LocalMasteringService service;
    ThreadedRuntime threads{2, 1};
};

TEST_F(StudioRoundTrip, ImportedSongIsMasteredStoredAndFoundAgain) {
    const auto song = folders.root.path() / "Music" / "Round Trip.wav";
    std::filesystem::create_directories(song.parent_path());
    writeGeneratedSong(song);

    Uuid id;
    {
        auto player = makePlayer();
        auto vm = startStudio(*player);
        vm->importAudio(song);
        const bool settled = threads.loop().runUntil(
            [&] {
                if (vm->importsInProgress() > 0 || vm->library.get().empty()) return false;
                const MasterTrack& track = vm->library.get().front();
                return (track.stage == RenderStage::ready &&
                        vm->foregroundMasterVersionRequests.get().empty()) ||
                       track.stage == RenderStage::failed;
            },
            std::chrono::seconds(300));
        ASSERT_TRUE(settled) << "the import and its master did not finish in time";
        ASSERT_FALSE(vm->presentedError.get()) << vm->presentedError.get()->message;
        const MasterTrack& track = vm->library.get().front();
        ASSERT_EQ(track.stage, RenderStage::ready);
        EXPECT_EQ(track.name, "Round Trip");
        EXPECT_TRUE(track.hasMasteredAudio);
        EXPECT_EQ(track.lastRenderNote, "renderNote.engineReadyForAb");
        id = track.id;
        vm.reset();
        threads.pool().waitForIdle();
        threads.loop().runReady();
    }

    auto player = makePlayer();
    auto vm = startStudio(*player);
    ASSERT_EQ(vm->library.get().size(), 1u);
    const MasterTrack& track = vm->library.get().front();
    EXPECT_EQ(track.id, id);
    EXPECT_TRUE(track.hasMasteredAudio);
    EXPECT_EQ(track.lastRenderedOptions, MasteringOptions::defaultOptions());
    ASSERT_TRUE(vm->audioReferences.count(id));
    const PersistedAudioReference& reference = vm->audioReferences.at(id);
    ASSERT_TRUE(reference.masteredFilename);

    const auto source =
        Float32AudioClip::loadFloat32Wav(folders.audio() / reference.sourceFilename, "wav", false);
    const auto master =
        Float32AudioClip::loadFloat32Wav(folders.audio() / *reference.masteredFilename, "wav", false);
    EXPECT_EQ(master->pcmBuffer().frameLength(), source->pcmBuffer().frameLength());
    EXPECT_EQ(master->pcmBuffer().sampleRate(), source->pcmBuffer().sampleRate());
    EXPECT_NEAR(integratedLoudness(master->pcmBuffer()), MasteringOptions::defaultOptions().loudness, 0.5);
}

}  // namespace
}  // namespace zantoro::test
