#pragma once

// Binds the studio's widgets to the view model: their plain values are read from the view model's
// published state (and its player's), coalesced to one refresh per event-loop turn, and their actions call
// the view model's operations. Thin on purpose: the widgets know nothing of the view model, and the value
// builders below are plain functions of it.
#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

#include "studio/core/mastering_studio_view_model.h"
#include "studio/services/file_dialogs.h"
#include "views/inspector/inspector_view.h"
#include "views/overlay/export_progress_overlay.h"
#include "views/sidebar/library_sidebar.h"
#include "views/stage/main_stage_view.h"

namespace zantoro::views {

// What the widgets show, built from the view model now.
std::optional<HeroCardValues> heroCardValues(MasteringStudioViewModel& vm);
DeckCardValues deckCardValues(MasteringStudioViewModel& vm);
TransportState transportState(MasteringStudioViewModel& vm);
WaveformDeckState waveformDeckState(MasteringStudioViewModel& vm);
InspectorValues inspectorValues(MasteringStudioViewModel& vm);
// A track is selected, has a rendered master and is not being worked on.
bool canEditMasteringSettings(MasteringStudioViewModel& vm);
bool controlsDifferFromRenderedMaster(MasteringStudioViewModel& vm);

class StudioViewsBinding : public QObject {
    Q_OBJECT
public:
    explicit StudioViewsBinding(MasteringStudioViewModel& vm, QObject* parent = nullptr);
    ~StudioViewsBinding() override;

    // Each view can be bound again (the window rebuilds its views after a language change).
    void bindSidebar(LibrarySidebar* sidebar);
    // The open dialog of the add button (Ctrl+O) and the empty deck; without it they do nothing.
    void setFileDialogs(FileDialogs* dialogs) { fileDialogs_ = dialogs; }
    // The shell's support contact, for the sidebar's support button (set before the sidebar is made).
    void setContactSupport(std::function<void()> contactSupport) {
        contactSupport_ = std::move(contactSupport);
    }
    // The shell's transport operations (play/stop, skip, loop, go to start), for the transport bar (set
    // before the stage is made).
    void setTransportActions(TransportActions actions) { transportActions_ = std::move(actions); }
    // Shows a written export in the file manager, for the overlay's reveal button (set before the overlay
    // is made).
    void setRevealFile(std::function<void(const std::filesystem::path&)> reveal) {
        revealFile_ = std::move(reveal);
    }
    void bindStage(MainStageView* stage);
    void bindInspector(InspectorView* inspector);
    void bindOverlay(ExportProgressOverlay* overlay);

    // Bound views for the window's regions: each call makes a new view parented to `parent` and binds it
    // (the earlier one of its kind is let go), so the window can rebuild them after a language change.
    LibrarySidebar* makeSidebar(QWidget* parent);
    MainStageView* makeStage(QWidget* parent);
    InspectorView* makeInspector(QWidget* parent);
    // Covers `host` and shows itself while an export presentation is published.
    ExportProgressOverlay* makeOverlay(QWidget* host);

    // Applies what changed since the last refresh (runs by itself once per event-loop turn).
    void refreshNow();

    // How often the stage and the inspector were given new values (what a change costs them).
    struct RefreshCounts {
        int stage = 0;
        int inspector = 0;
    };
    const RefreshCounts& refreshCounts() const { return refreshCounts_; }

private:
    void presentImportPanel();
    bool dropFiles(const std::vector<std::filesystem::path>& files);
    void changed(StudioChange change);
    void refresh(uint32_t groups);
    MasteringStudioViewModel& vm_;
    uint64_t observer_ = 0;
    uint32_t pending_ = 0;
    bool queued_ = false;
    QPointer<LibrarySidebar> sidebar_;
    // The library's changes since the sidebar last followed them; it takes the whole library when it is
    // new, or when so many changes piled up that comparing every row costs less.
    TrackStore::ObserverID trackObserver_ = 0;
    std::vector<TrackChange> sidebarTrackChanges_;
    bool sidebarNeedsWholeLibrary_ = true;
    std::function<void()> contactSupport_;
    FileDialogs* fileDialogs_ = nullptr;
    QPointer<MainStageView> stage_;
    TransportActions transportActions_;
    std::function<void(const std::filesystem::path&)> revealFile_;
    QPointer<InspectorView> inspector_;
    // What the stage and the inspector last showed of the selected track.
    std::optional<MasterTrack> stageTrack_;
    struct InspectorTrackKey {
        std::optional<Uuid> id;
        bool hasMasteredAudio = false;
        bool isBusy = false;
        std::optional<MasteringOptions> lastRenderedOptions;
        bool operator==(const InspectorTrackKey&) const = default;
    };
    InspectorTrackKey inspectorTrackKey() const;
    InspectorTrackKey inspectorTrack_;
    RefreshCounts refreshCounts_;
    QPointer<ExportProgressOverlay> overlay_;
};

}  // namespace zantoro::views
