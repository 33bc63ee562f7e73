#pragma once

#include <QObject>

#include <cstdint>

#include "studio/core/mastering_studio_view_model.h"

namespace zantoro {

// The view model's change notifications as Qt signals. Changes are gathered and told once per
// event-loop turn: a flow that changes the library ten times in one turn repaints once. `changed` carries
// every group (StudioChange bits) that changed; the group signals follow it.
class StudioViewModelSignals final : public QObject {
    Q_OBJECT
public:
    explicit StudioViewModelSignals(MasteringStudioViewModel& viewModel, QObject* parent = nullptr);
    ~StudioViewModelSignals() override;

    MasteringStudioViewModel& viewModel() const { return viewModel_; }
    // Groups waiting to be told at the next turn.
    uint32_t pendingChanges() const { return pending_; }
    // Tells the waiting groups now (tests, and before a synchronous repaint).
    void flush();

    static bool contains(uint32_t groups, StudioChange change) {
        return (groups & static_cast<uint32_t>(change)) != 0;
    }

signals:
    void changed(uint32_t groups);
    void libraryChanged();
    void selectionChanged();
    void controlsChanged();
    void noticesChanged();
    void playbackChanged();
    void masterVersionsChanged();
    void exportFlowChanged();
    void livePreviewChanged();

private:
    void note(StudioChange change);

    MasteringStudioViewModel& viewModel_;
    uint64_t observer_ = 0;
    uint32_t pending_ = 0;
    bool scheduled_ = false;
};

}  // namespace zantoro
