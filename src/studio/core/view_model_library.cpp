/*
 * Builds the save, removal and import units and wires what they report to the view model's other
 * units; the intents at the end only forward. The saves unit is made first because removal and
 * import both dereference saves_ as they are built. The callbacks look up alerts_, controls_,
 * playbackFeed_, firstMasters_ and exportFlow_ when they run, so those may be made later but must
 * exist before an event fires.
 */
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

// The library's saves, removal and import, wired to what the studio does above them.
void MasteringStudioViewModel::makeLibraryUnits() {
    LibrarySaves::Events saveEvents;
    // Pending control edits belong in the snapshot.
    saveEvents.snapshotTaking = [this] { controls_->flushPendingLiveOptions(false); };
    // It must be seen: an alert shown meanwhile (a mastering that failed on the same disk) follows it.
    saveEvents.saveFailed = [this](UserFacingError alert) {
        alerts_->presentAlertThatMustBeSeen(std::move(alert));
    };
    saves_ = std::make_unique<LibrarySaves>(
        LibrarySaves::Dependencies{store_, runtime_, folders_, text_, diagnostics_}, std::move(saveEvents));

    TrackRemoval::Events removalEvents;
    removalEvents.notice = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); };
    // Lets go of what the other units still hold under this id. A track without a loudness
    // shortfall skips mutate, so the map is left alone for it.
    removalEvents.trackLeaving = [this](const Uuid& id) {
        playbackFeed_->forgetTrack(id);
        masterVersions_->cancelBackgroundMasterVersions(id);
        if (store_.masterLoudnessShortfalls.get().count(id))
            store_.masterLoudnessShortfalls.mutate([&](auto& shortfalls) { shortfalls.erase(id); });
        controls_->discardTrackNotesDraft(id);
    };
    removalEvents.selectedTrackLeaving = [this] { controls_->flushPendingLiveOptions(true); };
    removal_ = std::make_unique<TrackRemoval>(TrackRemoval::Dependencies{store_, *saves_, text_},
                                              std::move(removalEvents));

    TrackImport::Events importEvents;
    // The first-master queue counts an import as under way while importsInProgress() is above 0,
    // so a change that leaves 1 posts nothing and one that leaves 0 wakes it. The post lets the
    // import unit finish its current call before the queue runs.
    importEvents.progressChanged = [this] {
        emitChange(StudioChange::library);
        // The last of a batch landed (or failed): the queued first masters go on once it is listed.
        if (imports_->importsInProgress() == 0)
            runtime_.executor.post(lifetime_.wrap([this] { firstMasters_->advance(); }));
    };
    importEvents.problem = [this](UserFacingError error) { alerts_->present(std::move(error)); };
    importEvents.problemThatMustBeSeen = [this](UserFacingError alert, bool replacesShownAlert) {
        alerts_->presentAlertThatMustBeSeen(std::move(alert), replacesShownAlert);
    };
    importEvents.notice = [this](BannerMessage message) { alerts_->showBanner(std::move(message)); };
    importEvents.selecting = [this] { controls_->flushPendingLiveOptions(true); };
    importEvents.selectedForMastering = [this] { masterSelectedTrack(); };
    importEvents.waitsForFirstMaster = [this](const Uuid& id) { firstMasters_->enqueue(id); };
    // The three lambdas are asked at the time of need, so the import unit sees the current export,
    // alert and playback state, not the state at wiring.
    imports_ = std::make_unique<TrackImport>(
        TrackImport::Dependencies{
            store_, *saves_, runtime_, folders_, text_,
            [this] { return exportFlow_->isExportFlowActive().get(); },
            [this] { return store_.presentedError.get(); },
            [this] { return player_.isPlaying() || store_.isPreparingSelectedTrackPlayback(); }},
        std::move(importEvents));
}

void MasteringStudioViewModel::removeTrack(const Uuid& id) {
    removal_->removeTrack(id);
}

void MasteringStudioViewModel::presentImportPanel(FileDialogs& dialogs) {
    imports_->presentImportPanel(dialogs);
}

bool MasteringStudioViewModel::handleDrop(const std::vector<DroppedItem>& items) {
    return imports_->handleDrop(items);
}

void MasteringStudioViewModel::importAudio(const std::filesystem::path& file) {
    imports_->importAudio(file);
}

}  // namespace zantoro
