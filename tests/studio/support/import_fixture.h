#pragma once

#include <deque>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/mastering_service.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro::test {

// A mastering service the test drives: every render waits until the test finishes or fails it, and
// the test sends its progress reports. Like the engine, the first report ("Queued", 0.04) is made at
// once on the calling thread.
class ScriptedMasteringService final : public MasteringService {
public:
    struct Render {
        Float32AudioClipPtr source;
        MasteringOptions options;
        MasteringProgressCallback progress;
        std::promise<MasterRenderResult> promise;
        bool background = false;  // asked for at the lower background priority
    };

    std::future<MasterRenderResult> master(Float32AudioClipPtr source, MasteringOptions options,
                                           PremiumFinishingPack,
                                           MasteringProgressCallback progress) override {
        auto render = std::make_unique<Render>();
        render->source = std::move(source);
        render->options = options;
        render->progress = std::move(progress);
        auto future = render->promise.get_future();
        render->progress(1, "Queued local mastering render", 0.04);
        renders.push_back(std::move(render));
        return future;
    }

    std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr source, MasteringOptions options,
                                                       PremiumFinishingPack pack,
                                                       MasteringProgressCallback progress) override {
        auto future = master(std::move(source), std::move(options), std::move(pack), std::move(progress));
        renders.back()->background = true;
        return future;
    }

    Render& last() { return *renders.back(); }
    static MasterRenderResult result(double amplitude = 0.8) {
        MasterRenderResult result;
        result.masteredClip = sineClip(1.0, amplitude);
        result.metrics.masteredLufs = -14.2;
        result.masteredFileSize = "8 KB";
        result.engineLabel = std::string(kLocalMasteringEngineLabel);
        return result;
    }

    std::vector<std::unique_ptr<Render>> renders;
};

// A view model on the runtime's doubles with the scripted service, fake dialogs, temporary folders.
class ImportFixture : public ::testing::Test {
protected:
    ImportFixture()
        : settings(folders.root.path() / "settings.json"),
          player([] { return std::make_unique<NullAudioOutputDevice>(); }, harness.scheduler(),
                 harness.clock(), settings, [](std::string_view) {}) {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
    }
    ~ImportFixture() override {
        vm.reset();
        harness.discardAll();
        ResourceBundle::setMainForTesting(std::nullopt);
    }

    MasteringStudioViewModel& start() {
        vm = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{harness.runtime(), service, player, settings, folders.folders(),
                               folders.diagnostics(), StudioFolders::keys()});
        return *vm;
    }

    // A short generated WAV outside the library, as the user would pick it.
    std::filesystem::path audioFile(const std::string& name, double seconds = 1.0) {
        const auto path = folders.root.path() / "Music" / name;
        std::filesystem::create_directories(path.parent_path());
        writeClipFile(*sineClip(seconds, 0.5), path);
        return path;
    }

    // Runs the library's audio queue (decodes, source and master writes, deletions) to its end.
    void runAudioQueue() {
        harness.runUntilIdle();
        while (harness.pool().runNextLabelled("library audio")) harness.runUntilIdle();
    }
    // Imports a file and lets its decode and source write finish; the render is then waiting.
    Uuid importNow(const std::filesystem::path& file) {
        vm->importAudio(file);
        runAudioQueue();
        EXPECT_FALSE(vm->store().library.get().empty());
        return vm->store().library.get().front().id;
    }
    // Completes the newest render and lets its result and master write reach the view model.
    void finishRender(MasterRenderResult result = ScriptedMasteringService::result()) {
        service.last().promise.set_value(std::move(result));
        deliverResults();
    }
    // Delivers the oldest waiting render result (its future must be ready: the job waits on it).
    void deliverResults() {
        harness.runUntilIdle();
        if (harness.pool().runNextLabelled("foreground master")) harness.runUntilIdle();
        runAudioQueue();
    }
    const MasterTrack& track(const Uuid& id) {
        for (const auto& each : vm->store().library.get())
            if (each.id == id) return each;
        throw std::logic_error("no such track");
    }
    std::set<std::string> audioFiles() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folders.audio()))
            names.insert(entry.path().filename().string());
        return names;
    }
    std::string bannerText() const { return vm->store().banner.get() ? vm->store().banner.get()->text : ""; }
    std::string alertTitle() const {
        return vm->store().presentedError.get() ? vm->store().presentedError.get()->title : "";
    }

    StudioFolders folders;
    RuntimeHarness harness;
    SettingsStore settings;
    ScriptedMasteringService service;
    AudioPreviewEngine player;
    FakeFileDialogs dialogs;
    std::unique_ptr<MasteringStudioViewModel> vm;
};

}  // namespace zantoro::test
