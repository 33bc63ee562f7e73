/*
 * Adapts the view model to the ExportFlow::Host interface, so the flow can read tracks, options
 * and audio and report progress, errors and results without knowing the view model's layout.
 * Nearly every call is a plain forward to vm; storeRenderedMaster differs in turning a callback
 * into a result the flow can await. The object keeps no state of its own beyond the reference and
 * the flow it owns.
 */
#pragma once

// The object that answers the export flow's questions about the view model. Internal to the view
// model's own files.

#include <memory>

#include "runtime/one_shot.h"

#include "model/finishing_pack_loading.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/export/export_flow.h"

namespace zantoro {

struct MasteringStudioViewModel::LiveControls final : ExportFlow::Host {
    explicit LiveControls(MasteringStudioViewModel& model) : vm(model) {}

    const AppLocalization& localization() const {
        return vm.localization_ ? *vm.localization_ : AppLocalization::shared();
    }

    const MasterTrack* selectedTrack() const override { return vm.selectedTrack(); }
    // Edits still pending in the controls are not in here until flushPendingLiveOptions has run.
    const MasteringOptions& publishedOptions() const override { return vm.options.get(); }
    void showBanner(BannerMessage banner) override { vm.showBanner(std::move(banner)); }
    const MasterTrack* libraryTrack(const Uuid& trackID) const override { return vm.library.find(trackID); }
    // Assigns the slot directly, so an error already in it is replaced.
    void presentError(UserFacingError error) override { vm.presentedError = std::move(error); }
    void presentErrorThatMustBeSeen(UserFacingError error) override {
        vm.presentAlertThatMustBeSeen(std::move(error), false);
    }

    // --- Export ---
    void flushPendingLiveOptions() override { vm.flushPendingLiveOptionsSelectionSync(true); }
    // The version buttons follow the track's stage: a pass that ends (or fails) must not leave one loading.
    void updateLibraryTrack(const Uuid& trackID, const std::function<void(MasterTrack&)>& change) override {
        // The buttons are refreshed only when update returns true.
        if (vm.library.update(trackID, [&](MasterTrack& track) { change(track); }))
            vm.refreshMasterVersionButtonStates();
    }
    // The source from memory, or read back from the library first.
    Task<bool> awaitSourceAudio(Uuid trackID) override { return vm.awaitSourceAudio(trackID); }
    // Null when the track has no entry. A clip that is found is returned without an isComplete()
    // check.
    Float32AudioClipPtr originalClip(const Uuid& trackID) const override {
        auto it = vm.originalClips.find(trackID);
        return it == vm.originalClips.end() ? nullptr : it->second;
    }
    // The namespace qualifier is needed: unqualified, the name would find this member and call
    // itself without end.
    PremiumFinishingPack loadFinishingPack(DynamicsStyle version) override {
        return zantoro::loadFinishingPack(version);
    }
    // One request is kept per track: a second for the same trackID overwrites the first.
    void setForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) override {
        vm.foregroundMasterVersionRequests.mutate(
            [&](auto& requests) { requests[request.trackID] = request; });
    }
    void updateForegroundMasterVersionRequest(const BackgroundMasterVersionRequest& request) override {
        vm.updateForegroundMasterVersionRequest(request, request.trackID);
    }
    void setMasterVersionProgress(std::optional<double> progress,
                                  const BackgroundMasterVersionRequest& request) override {
        vm.setMasterVersionProgress(progress, request);
    }
    Task<bool> storeRenderedMaster(const Float32AudioClipPtr& clip, const Uuid& trackID,
                                   const MasteringOptions& options) override {
        using Outcome = MasteringStudioViewModel::MasterStoreOutcome;
        // Shared with the callback, so the one-shot lives until the write reports, however long
        // that takes.
        auto written = std::make_shared<OneShot<Outcome>>(vm.runtime_.executor);
        // Taken before the write starts, so the waiter is in place even if the outcome comes at
        // once.
        auto waiting = written->wait();
        // The export's master always becomes the track's current one: the pass writes its options as the
        // track's own.
        vm.persistRenderedMasterInBackground(
            clip, trackID, options, options.dynamics, [] { return true; },
            [written](Outcome outcome) { written->resolve(outcome); });
        // An empty optional equals neither value, so a wait that ends without an outcome returns
        // false, as does any outcome other than the two named.
        const std::optional<Outcome> outcome = co_await waiting;
        co_return outcome == Outcome::storedAsCurrent || outcome == Outcome::stored;
    }
    void recordMasterOutcome(const Uuid& trackID, const MasteringOptions& options,
                             const MasterRenderResult& result) override {
        vm.recordMasterLoudnessOutcome(trackID, options.dynamics, options.loudness, result);
    }
    void persistLibrarySnapshot() override { vm.persistLibrarySnapshot(true, false); }
    MasterRenderTickets& renderTickets() override { return vm.renderTickets(); }
    // Goes by the selection at the moment of the call: if the user has moved to another song
    // during the export, this one's resources are released instead of its preview being refreshed.
    void afterExportMasterStored(const Uuid& trackID) override {
        if (vm.selectedTrackID.get() == trackID)
            vm.refreshPreviewAfterMastering(trackID);
        else
            vm.releaseTrackResources(trackID);
    }

    // Must outlive this object, since each forward goes through it.
    MasteringStudioViewModel& vm;
    // Null after construction. Declared last, so it is destroyed while the rest of the host still
    // stands.
    std::unique_ptr<ExportFlow> exportFlow;
};

}  // namespace zantoro
