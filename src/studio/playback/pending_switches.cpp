#include "studio/playback/pending_switches.h"

#include <utility>

namespace zantoro {

void PendingSwitches::adopt(const Uuid& id) {
    // One song's switches at a time: the selected one's.
    if (ofTrack(id)) return;
    trackID_ = id;
    source_.reset();
    version_.reset();
}

void PendingSwitches::chooseSource(const Uuid& id, PreviewSource heard, PreviewSource chosen) {
    adopt(id);
    if (source_) heard = source_->heard;
    if (heard == chosen)
        source_.reset();  // back to what sounds: nothing to wait for
    else
        source_ = SourcePart{heard, chosen};
    publish();
}

void PendingSwitches::chooseVersion(const Uuid& id, DynamicsStyle heard, DynamicsStyle chosen) {
    adopt(id);
    if (version_) heard = version_->heard;
    if (heard == chosen)
        version_.reset();
    else
        version_ = VersionPart{heard, chosen};
    publish();
}

std::optional<PendingSwitches::SourcePart> PendingSwitches::source(const Uuid& id) const {
    return ofTrack(id) ? source_ : std::nullopt;
}

std::optional<PendingSwitches::VersionPart> PendingSwitches::version(const Uuid& id) const {
    return ofTrack(id) ? version_ : std::nullopt;
}

PreviewSource PendingSwitches::heardSource(const Uuid& id) const {
    if (const auto part = source(id)) return part->heard;
    return store_.previewSource.get();
}

DynamicsStyle PendingSwitches::heardVersion(const Uuid& id) const {
    if (const auto part = version(id)) return part->heard;
    return store_.currentMasterVersion(id).value_or(store_.options.get().dynamics);
}

void PendingSwitches::inPlayer(const Uuid& id, PreviewSource source, std::optional<DynamicsStyle> version) {
    if (!ofTrack(id)) return;
    if (source_ && source_->chosen == source) source_.reset();
    if (source == PreviewSource::mastered && version_ && version && version_->chosen == *version)
        version_.reset();
    publish();
}

bool PendingSwitches::settlesVersion(const Uuid& id) const {
    // While the switch to the original waits, the master of the version heard plays on: the buttons name
    // it until the original takes over.
    return ofTrack(id) && version_ && store_.previewSource.get() != PreviewSource::mastered &&
           !(source_ && source_->heard == PreviewSource::mastered);
}

void PendingSwitches::versionInMemory(const Uuid& id, DynamicsStyle version) {
    if (!settlesVersion(id) || version_->chosen != version) return;
    version_.reset();
    publish();
}

void PendingSwitches::versionUnread(const Uuid& id) {
    if (!settlesVersion(id)) return;
    version_.reset();
    publish();
}

PendingSwitches::Undone PendingSwitches::fail(const Uuid& id, PreviewSource source,
                                              std::optional<DynamicsStyle> version) {
    Undone undone;
    if (!ofTrack(id)) return undone;
    if (source == PreviewSource::mastered) {
        if (version_ && version && version_->chosen == *version) undone.version = std::exchange(version_, {});
        // The master a switch to the master waits for is that version (or the master of a song whose
        // version is not being switched).
        if (source_ && source_->chosen == PreviewSource::mastered && (undone.version || !version_))
            undone.source = std::exchange(source_, {});
    } else if (source_ && source_->chosen == source) {
        undone.source = std::exchange(source_, {});
    }
    if (undone) publish();
    return undone;
}

void PendingSwitches::forget(std::optional<Uuid> id) {
    if (id && !ofTrack(*id)) return;
    trackID_.reset();
    source_.reset();
    version_.reset();
    publish();
}

void PendingSwitches::publish() {
    // The views redraw on every assignment: only a changed label is published.
    auto show = [&](std::optional<PendingPreviewSwitch> label) {
        if (store_.pendingPreviewSwitch.get() != label) store_.pendingPreviewSwitch = std::move(label);
    };
    if (!trackID_ || (!source_ && !version_)) {
        trackID_.reset();
        source_.reset();
        version_.reset();
        show(std::nullopt);
        return;
    }
    const PreviewSource onScreen = store_.previewSource.get();
    PendingPreviewSwitch label{*trackID_, onScreen, onScreen, std::nullopt, heardVersion(*trackID_)};
    if (source_) {
        label.heard = source_->heard;
        label.chosen = source_->chosen;
    }
    if (version_) label.version = version_->chosen;
    show(label);
}

}  // namespace zantoro
