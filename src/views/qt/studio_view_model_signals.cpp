/*
 * Gathers the view model's change notifications into one bit mask and emits them together as
 * signals. Each notification passes through note(), which queues a single flush() however many
 * more arrive before it runs. The observer is registered for exactly the adapter's lifetime, so
 * the view model must outlive it.
 */
#include "views/qt/studio_view_model_signals.h"

#include <QPointer>

#include <utility>

namespace zantoro {

StudioViewModelSignals::StudioViewModelSignals(MasteringStudioViewModel& viewModel, QObject* parent)
    : QObject(parent), viewModel_(viewModel) {
    observer_ = viewModel_.observeChanges([this](StudioChange change) { note(change); });
}

StudioViewModelSignals::~StudioViewModelSignals() {
    viewModel_.removeChangeObserver(observer_);
}

void StudioViewModelSignals::note(StudioChange change) {
    // Library, playback and library again leave two bits set and one call queued.
    pending_ |= static_cast<uint32_t>(change);
    if (scheduled_) return;
    scheduled_ = true;
    // Queued to this object: it never runs after the adapter is gone.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct flush() clears the flag, so the call still queued then finds nothing to do.
            if (scheduled_) flush();
        },
        Qt::QueuedConnection);
}

void StudioViewModelSignals::flush() {
    scheduled_ = false;
    // Emptied before emitting, so changes noted by a receiver wait for the next turn.
    const uint32_t groups = std::exchange(pending_, 0);
    if (groups == 0) return;
    QPointer<StudioViewModelSignals> alive(this);
    emit changed(groups);
    // A receiver may destroy the window (and this adapter with it) while handling a signal.
    struct Group {
        StudioChange change;
        void (StudioViewModelSignals::*signal)();
    };
    static constexpr Group kGroups[] = {
        {StudioChange::library, &StudioViewModelSignals::libraryChanged},
        {StudioChange::selection, &StudioViewModelSignals::selectionChanged},
        {StudioChange::controls, &StudioViewModelSignals::controlsChanged},
        {StudioChange::notices, &StudioViewModelSignals::noticesChanged},
        {StudioChange::playback, &StudioViewModelSignals::playbackChanged},
        {StudioChange::masterVersions, &StudioViewModelSignals::masterVersionsChanged},
        {StudioChange::exportFlow, &StudioViewModelSignals::exportFlowChanged},
        {StudioChange::livePreview, &StudioViewModelSignals::livePreviewChanged},
    };
    for (const Group& group : kGroups) {
        // Checked before each signal; the mask is a local copy, so the loop reads no member of a
        // destroyed adapter.
        if (!alive) return;
        if (contains(groups, group.change)) emit(this->*group.signal)();
    }
}

}  // namespace zantoro
