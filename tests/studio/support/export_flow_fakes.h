#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/error.h"
#include "runtime/one_shot.h"
#include "studio/export/export_flow.h"

namespace zantoro::testing {

inline Float32AudioClipPtr exportTestClip(bool complete = true, double level = 0.5) {
    Float32AudioClip::Properties properties;
    properties.isComplete = complete;
    properties.waveformValues = std::vector<double>(64, level);
    properties.rmsWaveformValues = std::vector<double>(64, level / 2);
    return std::make_shared<Float32AudioClip>(std::move(properties));
}

// The view model as the export flow sees it.
class FakeExportHost final : public ExportFlow::Host {
public:
    explicit FakeExportHost(MainExecutor& executor) : sourceGate(executor) {
        MasterTrack track;
        track.id = Uuid::random();
        track.name = "Night Drive";
        track.hasOriginalAudio = true;
        track.stage = RenderStage::ready;
        track.options.loudness = -12;
        track.options.dynamics = DynamicsStyle::punchier;
        library.push_back(track);
        selectedID = track.id;
        options = track.options;
        originals[track.id] = exportTestClip();
    }

    MasterTrack& track() { return library.front(); }

    void flushPendingLiveOptions() override { ++flushes; }
    const MasterTrack* selectedTrack() const override {
        return selectedID ? libraryTrack(*selectedID) : nullptr;
    }
    const MasteringOptions& publishedOptions() const override { return options; }
    const MasterTrack* libraryTrack(const Uuid& id) const override {
        for (const auto& track : library)
            if (track.id == id) return &track;
        return nullptr;
    }
    void updateLibraryTrack(const Uuid& id, const std::function<void(MasterTrack&)>& change) override {
        for (auto& track : library)
            if (track.id == id) change(track);
    }
    void showBanner(BannerMessage banner) override { banners.push_back(std::move(banner)); }
    void presentError(UserFacingError error) override { errors.push_back(std::move(error)); }
    Task<bool> awaitSourceAudio(Uuid) override { return awaitSource(); }
    Float32AudioClipPtr originalClip(const Uuid& id) const override {
        auto it = originals.find(id);
        return it == originals.end() ? nullptr : it->second;
    }
    PremiumFinishingPack loadFinishingPack(DynamicsStyle version) override {
        loadedPacks.push_back(version);
        if (packFails) throw Error("Zantoro.Packs", 4, "The Punchy finishing pack is missing.");
        return packLoader ? packLoader(version) : PremiumFinishingPack{};
    }
    void setForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) override {
        foreground[request.trackID] = request;
    }
    void updateForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) override {
        auto it = foreground.find(request.trackID);
        if (it != foreground.end() && it->second == request) foreground.erase(it);
    }
    void setMasterVersionProgress(std::optional<double> progress,
                                  const BackgroundMasterVersionRequest& request) override {
        if (progress)
            versionProgress[request] = *progress;
        else
            versionProgress.erase(request);
    }
    Task<bool> storeRenderedMaster(const Float32AudioClipPtr& master, const Uuid&,
                                   const MasteringOptions& rendered) override {
        storedMasters.push_back({master, rendered});
        co_return true;
    }
    void recordMasterOutcome(const Uuid&, const MasteringOptions&, const MasterRenderResult&) override {}
    void persistLibrarySnapshot() override { ++saves; }
    void afterExportMasterStored(const Uuid& id) override { afterStored.push_back(id); }
    MasterRenderTickets& renderTickets() override { return tickets; }

    Task<bool> awaitSource() {
        if (holdSource) {
            std::optional<bool> ready = co_await sourceGate.wait();
            co_return ready.value_or(false);
        }
        co_return sourceAvailable;
    }

    std::vector<MasterTrack> library;
    std::optional<Uuid> selectedID;
    MasteringOptions options;
    std::map<Uuid, Float32AudioClipPtr> originals;
    bool sourceAvailable = true;
    bool holdSource = false;
    OneShot<bool> sourceGate;
    bool packFails = false;
    std::function<PremiumFinishingPack(DynamicsStyle)> packLoader;
    int flushes = 0;
    int saves = 0;
    std::vector<BannerMessage> banners;
    std::vector<UserFacingError> errors;
    std::vector<DynamicsStyle> loadedPacks;
    std::map<Uuid, BackgroundMasterVersionRequest> foreground;
    std::map<BackgroundMasterVersionRequest, double> versionProgress;
    std::vector<std::pair<Float32AudioClipPtr, MasteringOptions>> storedMasters;
    std::vector<Uuid> afterStored;
    MasterRenderTickets tickets;
};

}  // namespace zantoro::testing
