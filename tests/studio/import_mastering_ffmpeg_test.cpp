// The whole road of a new song through the real decoder, the real engine and the real threads: import,
// mastering, storing, and finding it all again in a new studio on the same folders.

#include <gtest/gtest.h>

#include <cmath>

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

// Runs a generated song through import, mastering and storage on real threads, then opens a second
// studio on the same folders and checks what it finds there. The first studio lives in an inner
// scope and is shut down completely before the second starts, so everything the second knows has
// come from disk. The song's id is the only thing carried across, and it ties the two halves
// together.
class StudioRoundTrip : public ::testing::Test {
protected:
    StudioRoundTrip() : settings(folders.root.path() / "settings.json") {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        setAppSupportRootForTesting(folders.root.path() / "support");
    }
    // Both overrides are process-wide, so they are cleared here. Otherwise later tests in the same
    // process would keep pointing at this fixture's folder.
    ~StudioRoundTrip() override {
        setAppSupportRootForTesting(std::nullopt);
        ResourceBundle::setMainForTesting(std::nullopt);
    }

    // The studio gets the player by reference, so callers declare the player first and the studio
    // is destroyed before it.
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
    // Declared last and so destroyed first, while the folders, settings and service that its work
    // uses still exist.
    ThreadedRuntime threads{2, 1};
};

TEST_F(StudioRoundTrip, ImportedSongIsMasteredStoredAndFoundAgain) {
    const auto song = folders.root.path() / "Music" / "Round Trip.wav";
    std::filesystem::create_directories(song.parent_path());
    writeGeneratedSong(song, 5, 7);

    Uuid id;
    {
        auto player = makePlayer();
        auto vm = startStudio(*player);
        vm->importAudio(song);
        const bool settled = threads.loop().runUntil(
            [&] {
                // Guards front() below, which needs a non-empty library. A ready stage alone does
                // not end the wait: the foreground request must be gone too. A failed stage ends
                // it at once, so the test need not sit out the 300 seconds.
                if (vm->imports().importsInProgress() > 0 || vm->store().library.get().empty()) return false;
                const MasterTrack& track = vm->store().library.get().front();
                return (track.stage == RenderStage::ready &&
                        vm->store().foregroundMasterVersionRequests.get().empty()) ||
                       track.stage == RenderStage::failed;
            },
            std::chrono::seconds(300));
        ASSERT_TRUE(settled) << "the import and its master did not finish in time";
        // The streamed message is evaluated only when the assertion fails, which is exactly when
        // there is an error to dereference.
        ASSERT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
        const MasterTrack& track = vm->store().library.get().front();
        ASSERT_EQ(track.stage, RenderStage::ready);
        EXPECT_EQ(track.name, "Round Trip");
        EXPECT_TRUE(track.hasMasteredAudio);
        EXPECT_EQ(track.lastRenderNote, "renderNote.engineReadyForAb");
        // Copied because track refers into the store of the studio destroyed on the next line.
        id = track.id;
        // The order matters: the studio goes first, then the pool finishes its jobs, then the loop
        // runs what they posted. Nothing is left to touch the folders when the second studio opens
        // them.
        vm.reset();
        threads.pool().waitForIdle();
        threads.loop().runReady();
    }

    auto player = makePlayer();
    auto vm = startStudio(*player);
    ASSERT_EQ(vm->store().library.get().size(), 1u);
    const MasterTrack& track = vm->store().library.get().front();
    EXPECT_EQ(track.id, id);
    EXPECT_TRUE(track.hasMasteredAudio);
    EXPECT_EQ(track.lastRenderedOptions, MasteringOptions::defaultOptions());
    ASSERT_TRUE(vm->store().audioReferences.count(id));
    const PersistedAudioReference& reference = vm->store().audioReferences.at(id);
    ASSERT_TRUE(reference.masteredFilename);

    const auto source =
        Float32AudioClip::loadFloat32Wav(folders.audio() / reference.sourceFilename, "wav", false);
    const auto master =
        Float32AudioClip::loadFloat32Wav(folders.audio() / *reference.masteredFilename, "wav", false);
    // Mastering must keep the length and sample rate, so that original and master line up frame by
    // frame.
    EXPECT_EQ(master->pcmBuffer().frameLength(), source->pcmBuffer().frameLength());
    EXPECT_EQ(master->pcmBuffer().sampleRate(), source->pcmBuffer().sampleRate());
    // The loudness is measured on the stored file and may miss the default target by at most 0.5
    // either way.
    EXPECT_NEAR(integratedLoudness(master->pcmBuffer()), MasteringOptions::defaultOptions().loudness, 0.5);
}

}  // namespace
}  // namespace zantoro::test
