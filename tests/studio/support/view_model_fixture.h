#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mastering_service.h"
#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro::test {

// A mastering service that never renders: every call fails at once. The core's tests need the seam, not
// renders.
class FakeMasteringService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback) override {
        ++calls;
        std::promise<MasterRenderResult> promise;
        promise.set_exception(std::make_exception_ptr(Error("Zantoro.MasteringEngine", 1, "Not in tests.")));
        return promise.get_future();
    }
    int calls = 0;
};

// A view model on the runtime's doubles, a player on the hand-driven null device, temporary library
// folders and captured diagnostic lines. The library on disk is arranged before start().
class ViewModelFixture : public ::testing::Test {
protected:
    ViewModelFixture()
        : settings(folders.root.path() / "settings.json"),
          player(
              [this] {
                  auto device = std::make_unique<NullAudioOutputDevice>();
                  if (startError) device->setStartError(*startError);
                  devices.push_back(device.get());
                  return device;
              },
              harness.scheduler(), harness.clock(), settings, [](std::string_view) {}) {}
    ~ViewModelFixture() override {
        vm.reset();
        harness.discardAll();
    }

    // The view model's text lookup: the keys themselves, unless a test reads the English texts.
    StudioTextLookup text = StudioFolders::keys();

    MasteringStudioViewModel& start() {
        vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
            harness.runtime(), service, player, settings, folders.folders(), folders.diagnostics(), text});
        finishLibraryWork();  // the start-up's own save, if any
        return *vm;
    }

    // Runs the library's queued file work (snapshots, audio writes) and what it posts back.
    void finishLibraryWork() {
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("library audio")) harness.runUntilIdle();
    }

    // Saves the library now and waits for the answer.
    bool saveLibrary(bool writeAudioFiles = false, bool allowEmpty = false) {
        std::optional<bool> saved;
        vm->saves().save(writeAudioFiles, allowEmpty, [&](bool result) { saved = result; });
        finishLibraryWork();
        EXPECT_TRUE(saved.has_value()) << "the save was never answered";
        return saved.value_or(false);
    }

    // A track stored with its source (and optionally a Balanced master) on disk.
    nlohmann::json storeTrack(const Uuid& id, const std::string& name, bool withMaster = false) {
        auto track = storedTrack(id, name);
        writeClipFile(*sineClip(), folders.audio() / (id.text() + "-source.float32.wav"));
        if (withMaster) {
            track["hasMasteredAudio"] = true;
            track["masteredFilename"] = id.text() + "-master.float32.wav";
            writeClipFile(*sineClip(1.0, 0.8), folders.audio() / (id.text() + "-master.float32.wav"));
        }
        return track;
    }

    std::optional<Uuid> savedSelection() {
        return nlohmann::json::parse(fileText(folders.manifest())).contains("selectedTrackID")
                   ? Uuid::parse(nlohmann::json::parse(fileText(folders.manifest()))["selectedTrackID"]
                                     .get<std::string>())
                   : std::nullopt;
    }

    StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    FakeMasteringService service;
    std::vector<NullAudioOutputDevice*> devices;
    std::optional<Error> startError;  // every device made from now on fails to start with it
    AudioPreviewEngine player;
    std::unique_ptr<MasteringStudioViewModel> vm;
};

}  // namespace zantoro::test
