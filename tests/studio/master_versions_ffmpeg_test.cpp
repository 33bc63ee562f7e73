// The four master versions of one song through the real engine and the real threads: rendered in the
// background after the foreground master, then switched between while the (silent) device plays.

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

// Drives one generated song from import to playback with a single view model. The test first waits
// until every version is stored, then checks the files and their loudness, and only then plays and
// switches, because the switches read those files. The test body runs the event loop itself
// through runUntil and runReady, so work posted to the loop takes effect at those calls. The
// fixture's global overrides last for one test.
class MasterVersionsRoundTrip : public ::testing::Test {
protected:
    MasterVersionsRoundTrip() : settings(folders.root.path() / "settings.json") {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        setAppSupportRootForTesting(folders.root.path() / "support");
    }
    // This body runs before the members are destroyed, so the overrides are cleared while the
    // folders they point into still exist as an object.
    ~MasterVersionsRoundTrip() override {
        setAppSupportRootForTesting(std::nullopt);
        ResourceBundle::setMainForTesting(std::nullopt);
    }

    // Must stay above settings: members are initialised in declaration order, and the settings
    // path is built from folders.root.
    StudioFolders folders;
    SettingsStore settings;
    LocalMasteringService service;
    // Declared last, so it is destroyed first, while the service, settings and folders are still
    // there.
    ThreadedRuntime threads{2, 1};
};

TEST_F(MasterVersionsRoundTrip, FourVersionsRenderAndSwitchAtTheSamePositionWhilePlaying) {
    const auto song = folders.root.path() / "Music" / "Versions.wav";
    std::filesystem::create_directories(song.parent_path());
    writeGeneratedSong(song, 4, 11);

    // A borrowed pointer: the factory below hands ownership to the engine and keeps only this
    // address for pumping. It stays null until the engine asks for a device, hence the check
    // before the loop.
    NullAudioOutputDevice* device = nullptr;
    AudioPreviewEngine player(
        [&] {
            auto made = std::make_unique<NullAudioOutputDevice>();
            device = made.get();
            return made;
        },
        threads.loop(), SteadyClock::shared(), settings, [](std::string_view) {});
    auto vm = std::make_unique<MasteringStudioViewModel>(
        StudioDependencies{threads.runtime(), service, player, settings, folders.folders(),
                           folders.diagnostics(), StudioFolders::keys()});
    vm->importAudio(song);
    // The library is tested for empty before front() is used. A failed track or version also ends
    // the wait, so a broken render is reported by the checks below instead of using up the 600
    // seconds.
    const bool rendered = threads.loop().runUntil(
        [&] {
            if (vm->imports().importsInProgress() > 0 || vm->store().library.get().empty()) return false;
            const MasterTrack& track = vm->store().library.get().front();
            if (track.stage == RenderStage::failed) return true;
            // A version that failed ends the wait too (the checks below name it): its render is over.
            for (const auto& [id, failed] : vm->store().failedMasterVersions.get())
                if (!failed.empty()) return true;
            // Stored files alone are not enough: nothing may still be marked loading, and the
            // render task must have ended, so that no background render overlaps the switching
            // below.
            return vm->masterVersions().persistedMasterVersions(track.id).size() == 4 &&
                   vm->store().loadingMasterVersions.get().empty() &&
                   !vm->masterVersions().backgroundMasterVersionRenderTask().isValid();
        },
        std::chrono::seconds(600));
    ASSERT_TRUE(rendered) << "the four versions are still being made";
    // The streamed message is evaluated only when the assertion fails, so the empty error is not
    // dereferenced on success.
    ASSERT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
    const Uuid id = vm->store().library.get().front().id;
    ASSERT_EQ(vm->store().library.get().front().stage, RenderStage::ready);
    for (const auto& [track, failed] : vm->store().failedMasterVersions.get())
        for (DynamicsStyle version : failed)
            ADD_FAILURE() << "the " << storedName(version) << " version failed";
    for (DynamicsStyle version : allDynamicsStyles)
        EXPECT_EQ(vm->masterVersions().masterVersionButtonStates.get().at(version).availability,
                  MasterVersionAvailability::ready);

    // Each version is its own file, at its own loudness.
    std::set<std::string> images;
    for (DynamicsStyle version : allDynamicsStyles) {
        const auto path = folders.audio() / masterAudioFilename(id, version);
        ASSERT_TRUE(std::filesystem::exists(path)) << storedName(version);
        images.insert(fileText(path));
        const auto clip = Float32AudioClip::loadFloat32Wav(path, "wav", false);
        // The target comes from the options used for this track and version. With a target of
        // -13.0, a measured -13.4 passes and -12.4 fails.
        const double target = vm->masterVersions().masterVersionRenderOptions(version, id).loudness;
        EXPECT_NEAR(integratedLoudness(clip->pcmBuffer()), target, 0.5) << storedName(version);
    }
    // The set holds file contents, so two versions with identical bytes would leave 3 entries.
    EXPECT_EQ(images.size(), 4u);

    // Play from 1 s and move on a little; every switch keeps the listener where they are.
    vm->playbackFeed().reloadPreview(false, true, false, 1.0);
    threads.loop().runReady();
    ASSERT_TRUE(player.isPlaying());
    ASSERT_NE(device, nullptr);
    // Balanced (moreDynamic) is on screen after the import, so it comes last: selecting it first
    // would switch nothing.
    for (DynamicsStyle version : {DynamicsStyle::neutral, DynamicsStyle::punchier, DynamicsStyle::denser,
                                  DynamicsStyle::moreDynamic}) {
        // The test pumps the device only here, so the position read next should hold through both
        // waits below.
        device->pump(4410);
        threads.loop().runReady();
        const double before = player.playbackState().playbackSnapshot().position;
        // The 6 s window of the version around the playhead is read ahead, so the switch sounds at once.
        const PlaybackWindowTarget target{id, PreviewSource::mastered, version};
        vm->playbackFeed().prefetchSwitchPlaybackWindows(before);
        ASSERT_TRUE(threads.loop().runUntil(
            [&] { return vm->playbackFeed().prefetchedSwitchPlaybackWindows.count(target) > 0; },
            std::chrono::seconds(60)))
            << storedName(version);
        vm->selectMasterVersion(version);
        // Read straight after the selection, with no loop run between, so this is still the
        // prefetched window; an incomplete clip shows that the switch did not wait for the whole
        // file.
        const Float32AudioClipPtr window = vm->store().masteredClips.at(id);
        EXPECT_FALSE(window->isComplete()) << storedName(version);
        EXPECT_EQ(vm->store().loadedPreviewClipID, window->id()) << storedName(version);
        EXPECT_TRUE(player.isPlaying()) << storedName(version);
        EXPECT_NEAR(player.playbackState().playbackSnapshot().position, before, 0.05) << storedName(version);
        // Then the whole master takes its place.
        const bool switched = threads.loop().runUntil(
            [&] {
                // Looked up with find because the track may have no mastered clip during a switch.
                // The player must also have loaded that same clip, not just the store.
                auto clip = vm->store().masteredClips.find(id);
                return clip != vm->store().masteredClips.end() && clip->second->isComplete() &&
                       vm->store().loadedPreviewClipID == clip->second->id();
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(switched) << storedName(version);
        EXPECT_EQ(vm->store().options.get().dynamics, version);
        EXPECT_EQ(*vm->store().masteredClips.at(id)->canonicalFloat32WavURL(),
                  folders.audio() / masterAudioFilename(id, version));
        EXPECT_TRUE(player.isPlaying()) << storedName(version);
        EXPECT_NEAR(player.playbackState().playbackSnapshot().position, before, 0.05) << storedName(version);
    }
    // The view model goes first, while the player and service it uses are alive. The pool then
    // finishes its jobs, and the last loop run handles what they posted.
    vm.reset();
    threads.pool().waitForIdle();
    threads.loop().runReady();
}

}  // namespace
}  // namespace zantoro::test
