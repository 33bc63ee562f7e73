/*
 * Gives export tests a small studio to run an ExportFlow against and lets them read back what it
 * caused. The constructor fills the store, then builds the master store and the render coordinator
 * on it; a test passes `dependencies()` and `events()` to the flow it creates. Public switches
 * decide how source audio and finishing packs answer, while counters and vectors collect the calls
 * that come back. The callbacks hold `this`, so an ExportWorld must stay in place and outlive the
 * flow.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "model/finishing_pack_loading.h"
#include "platform/error.h"
#include "runtime/one_shot.h"
#include "studio/export/export_flow.h"
#include "studio/render/master_render_coordinator.h"
#include "studio/render/rendered_master_store.h"
#include "studio/store/studio_store.h"
#include "studio/support/fake_master_files.h"

namespace zantoro::testing {

inline Float32AudioClipPtr exportTestClip(bool complete = true, double level = 0.5) {
    Float32AudioClip::Properties properties;
    properties.isComplete = complete;
    properties.waveformValues = std::vector<double>(64, level);
    properties.rmsWaveformValues = std::vector<double>(64, level / 2);
    return std::make_shared<Float32AudioClip>(std::move(properties));
}

// What the export flow works on, without a view model: a store with one selected song and its source, the
// render unit on that store (its master store answers on the main thread, as the library's does), and a
// record of what the flow and the render unit told the studio.
class ExportWorld {
public:
    ExportWorld(Runtime& runtime, MasteringService& service, const AppLocalization& localization)
        : sourceGate(runtime.executor),
          audioQueue(runtime.pool, WorkPriority::userInitiated, "library audio"),
          runtime_(runtime) {
        MasterTrack track;
        track.id = Uuid::random();
        track.name = "Night Drive";
        track.hasOriginalAudio = true;
        track.stage = RenderStage::ready;
        track.options.loudness = -12;
        track.options.dynamics = DynamicsStyle::punchier;
        store.library.setInitial({track});
        store.selectedTrackID.setInitial(track.id);
        store.options.setInitial(track.options);
        // Filed under the same id as the library's song, since `awaitSource` looks the clip up by
        // track id.
        store.originalClips[track.id] = exportTestClip();
        // Must come before `renders`: `renderInputs` dereferences `masters`.
        masters = test::makeRenderedMasterStore(runtime, store, audioQueue, masterFiles);
        renders =
            std::make_unique<MasterRenderCoordinator>(renderInputs(service, localization), renderEvents());
    }

    // The first song of the library (the exported one).
    const MasterTrack& track() const { return library.get().front(); }
    // Changes the library's song only; `options`, filled separately in the constructor, is not
    // written here.
    void editTrack(const std::function<void(MasterTrack&)>& change) {
        library.update(track().id, [&](MasterTrack& track) { change(track); });
    }

    ExportFlow::Dependencies dependencies(const AppLocalization& localization) {
        return ExportFlow::Dependencies{
            .runtime = runtime_,
            .store = store,
            .renders = *renders,
            .localization = localization,
            .awaitSourceAudio = [this](Uuid id) { return awaitSource(id); },
            .loadFinishingPack =
                [this](DynamicsStyle version) {
                    // Noted before the failure check, so a load that throws still appears in
                    // `loadedPacks`.
                    loadedPacks.push_back(version);
                    if (packFails) throw Error("Zantoro.Packs", 4, "The Punchy finishing pack is missing.");
                    // With no `packLoader` set, a default-constructed pack is returned;
                    // `packFails` takes precedence over both.
                    return packLoader ? packLoader(version) : PremiumFinishingPack{};
                },
        };
    }
    ExportFlow::Events events() {
        return ExportFlow::Events{
            .optionsAboutToBeRead = [this] { ++flushes; },
            .tellUser = [this](BannerMessage banner) { banners.push_back(std::move(banner)); },
            .alertUser = [this](UserFacingError error) { errors.push_back(std::move(error)); },
        };
    }

    // The id is taken by value because the coroutine may suspend and still needs it afterwards.
    Task<Float32AudioClipPtr> awaitSource(Uuid id) {
        bool ready = sourceAvailable;
        if (holdSource) {
            // While held, the gate's answer replaces `sourceAvailable`: with that true and an
            // answer of false, the result is null. A wait that ends without an answer also counts
            // as unavailable.
            std::optional<bool> answer = co_await sourceGate.wait();
            ready = answer.value_or(false);
        }
        // Looked up after the wait, so a clip replaced or removed while the source was held is
        // seen as it is now.
        const auto clip = originals.find(id);
        co_return ready&& clip != originals.end() ? clip->second : nullptr;
    }

    StudioStore store;
    // These references are shorthands into `store` and must be declared after it.
    TrackStore& library = store.library;
    Published<std::optional<Uuid>>& selectedID = store.selectedTrackID;
    Published<MasteringOptions>& options = store.options;
    ClipMap& originals = store.originalClips;

    bool sourceAvailable = true;
    bool holdSource = false;
    OneShot<bool> sourceGate;
    bool packFails = false;
    std::function<PremiumFinishingPack(DynamicsStyle)> packLoader;

    int flushes = 0;
    int saves = 0;
    // The flow and the render unit both append here and to `errors`, so entries stand in order of
    // arrival without naming their sender.
    std::vector<BannerMessage> banners;
    std::vector<UserFacingError> errors;
    std::vector<DynamicsStyle> loadedPacks;
    // The master files written, from the library's audio queue; a write fails when the test says so.
    test::FakeMasterFiles masterFiles;
    // The songs whose preview or resident audio followed a stored master.
    std::vector<Uuid> afterStored;
    // Members are destroyed in reverse order: `renders` goes before the `masters` it was given,
    // and `masters` before this queue and `masterFiles`, whose write callback points back to it.
    SerialWorkQueue audioQueue;
    std::unique_ptr<RenderedMasterStore> masters;
    std::unique_ptr<MasterRenderCoordinator> renders;

private:
    // The text callback keeps a reference to `localization`, which must therefore outlive
    // `renders`. No song ever reports stored versions, and the studio is never quitting.
    MasterRenderCoordinator::Inputs renderInputs(MasteringService& service,
                                                 const AppLocalization& localization) {
        return MasterRenderCoordinator::Inputs{
            .runtime = runtime_,
            .store = store,
            .service = service,
            .text = [&localization](std::string_view key) { return localization.text(key); },
            .diagnostics = {},
            .storedVersions = [](const Uuid&) { return std::set<DynamicsStyle>(); },
            .masters = *masters,
            .isQuitting = [] { return false; },
        };
    }
    // `saves` rises for each stored master whatever its flag says. Two different events feed
    // `afterStored`, so an id there doesn't tell which one fired.
    MasterRenderEvents renderEvents() {
        return MasterRenderEvents{
            .versionStateChanged = {},
            .masterStored = [this](bool) { ++saves; },
            .failureShown = {},
            .selectedMasterChanged = [this](const Uuid& id, RenderPriority) { afterStored.push_back(id); },
            .trackLeftBehind = [this](const Uuid& id) { afterStored.push_back(id); },
            .versionsMayFollow = {},
            .foregroundWorkEnded = {},
            .foregroundRenderFailed = {},
            .tellUser = [this](BannerMessage banner) { banners.push_back(std::move(banner)); },
            .alertUser = [this](UserFacingError error) { errors.push_back(std::move(error)); },
            .alertUserMustSee = {},
        };
    }

    Runtime& runtime_;
};

}  // namespace zantoro::testing
