/*
 * Connects the studio's view model to the sidebar, stage, inspector and export overlay, in both
 * directions. Binding a view hands it callbacks that call into the view model and then fills it
 * with current values. In the other direction, change notices are gathered as bits in `pending_`,
 * one queued call empties them, and `refresh` decides which views need new values and how much of
 * each. Library changes are also logged one by one, so that the sidebar can apply just those. The
 * free functions build plain value structs from the view model, which the views receive instead of
 * reading the store themselves.
 */
#include "views/binding/studio_views_binding.h"

#include <QMetaObject>

#include "localization/app_localization.h"
#include "studio/library/audio_import.h"
#include "studio/mastering/mastering_control_rules.h"
#include "views/stage/stage_presentation.h"

namespace zantoro::views {

namespace {

constexpr uint32_t kAllGroups = 0xffffffffu;

// The values are combined and tested as masks, so each group of changes needs a bit of its own.
uint32_t bit(StudioChange change) {
    return static_cast<uint32_t>(change);
}

// The result may point into the track, so use or copy it before the library changes.
const MasteringOptions& renderedOrDefault(const MasterTrack* track) {
    if (track && track->lastRenderedOptions) return *track->lastRenderedOptions;
    return MasteringOptions::defaultOptions();
}

// The selected track as the stage shows it, compared without decoding its overviews (copies of the
// same overview are the same; a new one redraws).
bool sameForStage(const MasterTrack* track, const std::optional<MasterTrack>& shown) {
    // Nothing selected and nothing shown count as the same; a track on one side only is a
    // difference.
    if (!track || !shown) return !track && !shown;
    // Takes the track by value, so clearing the overviews touches only the copy. Every other field
    // stays in the comparison, including progress, so a progress report of the selected track does
    // redraw the stage.
    auto withoutOverviews = [](MasterTrack t) {
        for (auto* overview : {&t.waveformValues, &t.rmsWaveformValues, &t.masteredWaveformValues,
                               &t.masteredRMSWaveformValues})
            overview->clear();
        return t;
    };
    // The overview checks come first: as soon as one differs, the two track copies below are not
    // made.
    return track->waveformValues.isCopyOf(shown->waveformValues) &&
           track->rmsWaveformValues.isCopyOf(shown->rmsWaveformValues) &&
           track->masteredWaveformValues.isCopyOf(shown->masteredWaveformValues) &&
           track->masteredRMSWaveformValues.isCopyOf(shown->masteredRMSWaveformValues) &&
           withoutOverviews(*track) == withoutOverviews(*shown);
}

}  // namespace

// Holds just the parts of the selected track that matter to the inspector. Progress is left out on
// purpose of the comparison in `refresh`: a report going from 0.4 to 0.5 leaves the key equal,
// while the start or end of a render changes it through the busy flag. No selection gives the
// empty key.
StudioViewsBinding::InspectorTrackKey StudioViewsBinding::inspectorTrackKey() const {
    const MasterTrack* track = vm_.store().selectedTrack();
    if (!track) return {};
    return {track->id, track->hasMasteredAudio, StudioStore::isBusy(*track), track->lastRenderedOptions};
}

bool canEditMasteringSettings(MasteringStudioViewModel& vm) {
    return vm.controls().canEditMasteringSettings();
}

// Measures against the same options that `inspectorValues` passes on as `resetOptions`. A track
// never rendered is compared with the defaults, so untouched default controls count as no
// difference.
bool controlsDifferFromRenderedMaster(MasteringStudioViewModel& vm) {
    return !(vm.store().options.get() == renderedOrDefault(vm.store().selectedTrack()));
}

TransportState transportState(MasteringStudioViewModel& vm) {
    AudioPreviewEngine& player = vm.player();
    TransportState t;
    t.isPlaying = player.isPlaying();
    t.isLooping = player.isLooping();
    t.playbackProgressText = player.playbackProgressText();
    t.returnTargetTime = player.returnTargetTime();
    t.isPreparingPlayback = vm.isPreparingPlayback();
    // Follows the clip in memory for the chosen source, not the track: a selected track whose
    // audio is not resident yet has looping disabled.
    t.isLoopDisabled = vm.store().selectedPreviewClip() == nullptr;
    return t;
}

WaveformDeckState waveformDeckState(MasteringStudioViewModel& vm) {
    AudioPreviewEngine& player = vm.player();
    WaveformDeckState s;
    // Without a selection the track and both waveforms keep their default values, while the
    // player's part below is still filled in.
    if (const MasterTrack* track = vm.store().selectedTrack()) {
        // Filled by position, so the order here has to match the fields of `DeckTrack`.
        s.track = DeckTrack{track->duration,       StudioStore::isBusy(*track), track->progress,
                            track->lastRenderNote, track->hasOriginalAudio,     track->waveformSeed};
        s.waveformValues = vm.controls().waveformDisplayValues();
        s.rmsWaveformValues = vm.controls().rmsWaveformDisplayValues();
    }
    s.previewSource = vm.store().previewSource.get();
    s.player.currentTime = player.currentTime();
    s.player.duration = player.duration();
    s.player.isLooping = player.isLooping();
    s.player.loopRange = player.loopRange();
    s.player.returnToStartOnStop = player.returnToStartOnStop();
    s.player.returnTargetTime = player.returnTargetTime();
    s.player.playbackProgress = player.playbackProgress();
    s.isDropTargeted = vm.store().isDropTargeted.get();
    s.isWaveformLoading = vm.controls().isWaveformLoading();
    return s;
}

// Nothing selected gives no values at all, which is how the stage learns that there is no card to
// fill.
std::optional<HeroCardValues> heroCardValues(MasteringStudioViewModel& vm) {
    const MasterTrack* track = vm.store().selectedTrack();
    if (!track) return std::nullopt;
    HeroCardValues v;
    v.track = *track;
    // The label describes the resident preview clip, 32-bit float at the clip's own sample rate,
    // not the file on disk. It stays at its default until a clip is in memory.
    if (const auto clip = vm.store().selectedPreviewClip())
        v.playbackFormatLabel =
            audioFormatSummary(clip->pcmBuffer().sampleRate(), SampleFormatKind::float32, 32);
    v.levelMeters = vm.player().levelMeters();
    v.canDownload = vm.canExportSelectedTrack();
    v.isExporting = vm.exportFlow().isExportFlowActive().get();
    v.isUnderExportOverlay = vm.exportFlow().exportPresentation().get().has_value();
    v.loudnessShortfall = vm.masterVersions().selectedMasterLoudnessShortfall();
    return v;
}

// Shows what is heard rather than what was last clicked. If the original plays while the master is
// being read, `previewSource` is the original and `pendingPreviewSource` the master. A switch with
// equal sources is a change of master version only and is shown by `inspectorValues` instead. A
// pending switch of another track is ignored.
DeckCardValues deckCardValues(MasteringStudioViewModel& vm) {
    DeckCardValues v;
    v.previewSource = vm.store().previewSource.get();
    const MasterTrack* track = vm.store().selectedTrack();
    // A switch still being read: the picker names what plays and shows the switch on its way.
    if (const auto& pending = vm.store().pendingPreviewSwitch.get();
        pending && track && pending->trackID == track->id && pending->heard != pending->chosen) {
        v.previewSource = pending->heard;
        v.pendingPreviewSource = pending->chosen;
    }
    // Depends on the original audio, not on a finished master, so the choice stays open for a
    // track that has not been rendered.
    v.masteredAvailable = track && track->hasOriginalAudio;
    v.loudnessMatchEnabled = vm.store().loudnessMatchEnabled.get();
    v.transport = transportState(vm);
    v.deck = waveformDeckState(vm);
    return v;
}

InspectorValues inspectorValues(MasteringStudioViewModel& vm) {
    InspectorValues v;
    const MasterTrack* track = vm.store().selectedTrack();
    v.options = vm.store().options.get();
    v.resetOptions = renderedOrDefault(track);
    v.canEditMasteringSettings = canEditMasteringSettings(vm);
    v.controlsDifferFromRenderedMaster = controlsDifferFromRenderedMaster(vm);
    // The version in the live options is the starting point; a pending switch below replaces it
    // with the one still heard. With X heard and Y chosen, X stays selected and Y is marked
    // pending. Both versions must be known and differ, otherwise there is nothing to show as on
    // its way.
    v.versions.selected = v.options.dynamics;
    // A version switch still being read: the buttons keep the version heard marked, the chosen one on its
    // way.
    if (const auto& pending = vm.store().pendingPreviewSwitch.get();
        pending && track && pending->trackID == track->id && pending->version && pending->heardVersion &&
        *pending->version != *pending->heardVersion) {
        v.versions.selected = *pending->heardVersion;
        v.versions.pending = *pending->version;
    }
    // Switching versions needs a finished master and no render under way on this track.
    v.versions.isEnabled = track && track->hasMasteredAudio && !StudioStore::isBusy(*track);
    v.versions.buttonStates = vm.masterVersions().masterVersionButtonStates.get();
    v.versions.isCovered = vm.exportFlow().exportPresentation().get().has_value();
    v.clipperShaveDb = vm.player().clipperShaveDb();
    v.limiterGainReductionDb = vm.player().limiterGainReductionDb();
    return v;
}

StudioViewsBinding::StudioViewsBinding(MasteringStudioViewModel& vm, QObject* parent)
    : QObject(parent), vm_(vm) {
    // This observer schedules the refreshes. The one on the library below only records what
    // changed, for the sidebar to use when its refresh comes.
    observer_ = vm_.observeChanges([this](StudioChange change) { changed(change); });
    trackObserver_ = vm_.store().library.observe([this](const TrackChange& change) {
        if (sidebarNeedsWholeLibrary_) return;
        // Once the log is as long as the library, setting the whole list is no more work than
        // replaying it. With 3 tracks, three updates are logged and a fourth switches to a full
        // reload. Removing the last track does so at once, since 0 >= 0. From then on nothing is
        // logged until the sidebar has been refreshed.
        if (change.kind == TrackChange::Kind::replaced || sidebarTrackChanges_.size() >= vm_.store().library.size()) {
            sidebarNeedsWholeLibrary_ = true;
            sidebarTrackChanges_.clear();
            return;
        }
        sidebarTrackChanges_.push_back(change);
    });
}

// Both callbacks capture `this`, so they must be gone before the object is. The view model is used
// here and therefore has to outlive the binding.
StudioViewsBinding::~StudioViewsBinding() {
    vm_.store().library.removeObserver(trackObserver_);
    vm_.removeChangeObserver(observer_);
}

void StudioViewsBinding::changed(StudioChange change) {
    // The bit is added even when a refresh is already queued, so that refresh covers this change
    // as well. A library change followed by a playback change in one turn gives a single pass with
    // both bits set.
    pending_ |= bit(change);
    if (queued_) return;
    queued_ = true;
    // Several changes of one turn (a player tick publishes many) make one refresh.
    QMetaObject::invokeMethod(
        this, [this] { refreshNow(); }, Qt::QueuedConnection);
}

void StudioViewsBinding::refreshNow() {
    // The flag and the bits are cleared before the views are touched. A change raised during the
    // refresh then queues another pass; clearing them afterwards would lose it.
    queued_ = false;
    const uint32_t groups = pending_;
    pending_ = 0;
    refresh(groups);
}

void StudioViewsBinding::presentImportPanel() {
    if (fileDialogs_) vm_.presentImportPanel(*fileDialogs_);
}

// Shared by the sidebar and the deck. The result is the view model's answer to the drop.
bool StudioViewsBinding::dropFiles(const std::vector<std::filesystem::path>& files) {
    std::vector<DroppedItem> items;
    for (const auto& file : files) items.push_back(DroppedItem::localFile(file));
    return vm_.handleDrop(items);
}

void StudioViewsBinding::bindSidebar(LibrarySidebar* sidebar) {
    sidebar_ = sidebar;
    // A newly bound sidebar has no list to apply changes to, so the log is dropped and the first
    // refresh sets everything.
    sidebarNeedsWholeLibrary_ = true;
    sidebarTrackChanges_.clear();
    SidebarActions a;
    a.selectTrack = [this](const Uuid& id) { vm_.selectTrack(id); };
    a.presentImportPanel = [this] { presentImportPanel(); };
    a.dropFiles = [this](const std::vector<std::filesystem::path>& files) { return dropFiles(files); };
    a.removeTrack = [this](const Uuid& id) { vm_.removeTrack(id); };
    // The handler is copied as it stands at the moment of binding, as are the transport actions in
    // `bindStage`.
    a.contactSupport = contactSupport_;
    sidebar->setActions(std::move(a));
    refresh(bit(StudioChange::library));
}

void StudioViewsBinding::bindStage(MainStageView* stage) {
    stage_ = stage;
    DeckCardActions deck;
    // The view model's own switch: it refuses the master of a track without audio (with a banner) and
    // keeps the playhead's audio loaded across the switch.
    deck.selectPreviewSource = [this](PreviewSource source) { vm_.playbackFeed().setPreviewSource(source); };
    // Assigning to a published member runs its observers, so nothing further has to be called
    // here.
    deck.setLoudnessMatch = [this](bool on) { vm_.store().loudnessMatchEnabled = on; };
    deck.deck.onDropTargetedChange = [this](bool targeted) { vm_.store().isDropTargeted = targeted; };
    // Clicks seek, hovering loads the audio ahead, drawn or dragged loops go to the player, and a lane
    // drag mutes the output while it runs.
    deck.deck.onSeek = [this](double fraction) { vm_.playbackFeed().seekPlaybackToFraction(fraction); };
    deck.deck.onHoverSeek = [this](std::optional<double> fraction) { vm_.playbackFeed().prefetchPlaybackWindow(fraction); };
    deck.deck.onLoopRangeChange = [this](std::optional<PreviewLoopRange> range, bool enableLooping,
                                         bool isFinal) { vm_.playbackFeed().setLoopRange(range, enableLooping, isFinal); };
    // Must be told of the end of a drag as well as its start, since the same call lifts the mute.
    deck.deck.onLoopEditingChange = [this](bool editing) {
        vm_.player().playbackState().setTransientMute(editing);
    };
    deck.transport = transportActions_;
    deck.deck.onSelectTrack = [this] { presentImportPanel(); };
    deck.deck.onDropFiles = [this](const std::vector<std::string>& files) {
        return dropFiles(std::vector<std::filesystem::path>(files.begin(), files.end()));
    };
    HeroCardActions hero;
    hero.download = [this] { vm_.exportFlow().exportSelectedTrack(); };
    hero.saveNotes = [this](const std::string& notes, const Uuid& id) { vm_.controls().saveTrackNotes(notes, id); };
    hero.notesDrafts.draft = [this](const Uuid& id) { return vm_.controls().trackNotesDraft(id); };
    hero.notesDrafts.keep = [this](const Uuid& id, const std::string& text) {
        vm_.controls().keepTrackNotesDraft(id, text);
    };
    hero.notesDrafts.discard = [this](const Uuid& id) { vm_.controls().discardTrackNotesDraft(id); };
    stage->setActions(std::move(hero), std::move(deck));
    // With every bit set the refresh is neither playback only nor library only, so the new stage
    // gets its full values whatever `stageTrack_` holds from an earlier one.
    refresh(kAllGroups);
}

void StudioViewsBinding::bindInspector(InspectorView* inspector) {
    inspector_ = inspector;
    // Null is accepted and unbinds the view: the refresh then skips it. The overlay works the same
    // way.
    if (inspector) {
        // The callbacks capture the view model, not the binding, so it is the view model that must
        // live as long as the inspector can call them.
        MasteringStudioViewModel& vm = vm_;
        InspectorActions a;
        a.setMasteringOption = [&vm](double MasteringOptions::*field, double value) {
            vm.controls().setMasteringOption(field, value);
        };
        a.setAmbienceDepth = [&vm](double depth) { vm.controls().setAmbienceDepth(depth); };
        a.commitMasteringControlChange = [&vm] { vm.controls().commitMasteringControlChange(); };
        a.applyDeliveryPreset = [&vm](MasteringDeliveryPreset preset) { vm.controls().applyDeliveryPreset(preset); };
        a.resetControls = [&vm] { vm.controls().resetControls(); };
        a.copySettings = [&vm] { vm.controls().copySettings(); };
        a.pasteSettings = [&vm] { vm.controls().pasteSettings(); };
        a.savePreset = [&vm] { vm.controls().presentSavePresetPanel(); };
        a.openPreset = [&vm] { vm.controls().presentOpenPresetPanel(); };
        a.selectMasterVersion = [&vm](DynamicsStyle version) { vm.selectMasterVersion(version); };
        inspector->setActions(std::move(a));
    }
    refresh(bit(StudioChange::controls));
}

void StudioViewsBinding::bindOverlay(ExportProgressOverlay* overlay) {
    overlay_ = overlay;
    if (overlay) {
        ExportOverlayActions a;
        a.dismiss = [this] { vm_.exportFlow().dismissCompletedExport(); };
        a.cancel = [this] { vm_.exportFlow().cancelExport(); };
        a.selectFormat = [this](ExportFormat format) { vm_.exportFlow().resolveExportFormatSelection(format); };
        a.reveal = [this] {
            // Read at the time of the click, not at binding, because the presentation comes and
            // goes with each export and has a destination only at times.
            const auto& presentation = vm_.exportFlow().exportPresentation().get();
            if (revealFile_ && presentation && presentation->destinationURL)
                revealFile_(*presentation->destinationURL);
        };
        overlay->setActions(std::move(a));
    }
    refresh(bit(StudioChange::exportFlow));
}

LibrarySidebar* StudioViewsBinding::makeSidebar(QWidget* parent) {
    auto* view = new LibrarySidebar(parent);
    bindSidebar(view);
    return view;
}

MainStageView* StudioViewsBinding::makeStage(QWidget* parent) {
    auto* view = new MainStageView(parent);
    bindStage(view);
    return view;
}

InspectorView* StudioViewsBinding::makeInspector(QWidget* parent) {
    Runtime& runtime = vm_.runtime();
    auto* view = new InspectorView(runtime.clock, runtime.scheduler, parent);
    bindInspector(view);
    return view;
}

ExportProgressOverlay* StudioViewsBinding::makeOverlay(QWidget* host) {
    auto* view = new ExportProgressOverlay(host);
    // Hidden before binding, because binding refreshes the overlay and shows it when an export is
    // already being presented. Hiding it afterwards would cover that up.
    view->hide();
    bindOverlay(view);
    return view;
}

void StudioViewsBinding::refresh(uint32_t groups) {
    // A change of selection counts too, since the sidebar marks the selected track.
    const bool library = groups & (bit(StudioChange::library) | bit(StudioChange::selection));
    // Playback and library bits together make both this and `libraryOnly` false, so stage and
    // inspector then take their full values.
    const bool playbackOnly = (groups & ~bit(StudioChange::playback)) == 0;
    // A change of the library alone (a progress report, a notes edit, an import's row) reaches the stage
    // only when it changed the selected track, and the inspector only when it changed what the inspector
    // shows of it: a song being mastered reports progress many times a second.
    const bool libraryOnly = groups == bit(StudioChange::library);
    if (sidebar_ && library) {
        const std::string& languageID = AppLocalization::shared().currentLanguageID();
        if (sidebarNeedsWholeLibrary_)
            sidebar_->setLibrary(vm_.store().library.get(), vm_.store().selectedTrackID.get(), languageID);
        else
            sidebar_->applyTrackChanges(vm_.store().library, sidebarTrackChanges_, vm_.store().selectedTrackID.get(),
                                        languageID);
        // Cleared only once the sidebar has taken the changes. Without a sidebar, or in a pass
        // that does not concern the library, the log stays for a later one.
        sidebarTrackChanges_.clear();
        sidebarNeedsWholeLibrary_ = false;
        sidebar_->setImportsInProgress(vm_.imports().importsInProgress());
    }
    if (stage_) {
        const MasterTrack* selected = vm_.store().selectedTrack();
        if (playbackOnly) {
            // The cheap path for player ticks: meters, transport and deck only. The track on
            // display is unchanged, so `stageTrack_` is left alone.
            stage_->setPlayerValues(vm_.player().levelMeters(), transportState(vm_), waveformDeckState(vm_));
        } else if (!libraryOnly || !sameForStage(selected, stageTrack_)) {
            stage_->setValues(heroCardValues(vm_), deckCardValues(vm_));
            // Kept as a copy, because the store changes its track in place and a pointer would
            // always compare equal to itself.
            stageTrack_ = selected ? std::optional<MasterTrack>(*selected) : std::nullopt;
            ++refreshCounts_.stage;
        }
    }
    if (inspector_) {
        if (playbackOnly) {
            inspector_->setPeakReadings(vm_.player().clipperShaveDb(), vm_.player().limiterGainReductionDb());
        } else if (!libraryOnly || !(inspectorTrackKey() == inspectorTrack_)) {
            inspector_->setValues(inspectorValues(vm_));
            // Remembers what was just shown, so the next library-only pass has something to
            // compare with.
            inspectorTrack_ = inspectorTrackKey();
            ++refreshCounts_.inspector;
        }
    }
    // The overlay reacts to export changes alone. It is raised each time it is shown, to stay
    // above its sibling widgets, and hidden once there is no presentation.
    if (overlay_ && (groups & bit(StudioChange::exportFlow))) {
        if (const auto& presentation = vm_.exportFlow().exportPresentation().get()) {
            overlay_->setPresentation(*presentation);
            overlay_->show();
            overlay_->raise();
        } else {
            overlay_->hide();
        }
    }
}

}  // namespace zantoro::views
