#pragma once

// studio/playback: the switches of the selected song whose audio is still being read.

#include <optional>

#include "model/dynamics_style.h"
#include "model/preview_source.h"
#include "platform/uuid.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// A switch of master version and a switch between original and master are two pending parts of their own:
// each waits for its own audio, settles when that audio is in, and is undone (and told) when that audio
// cannot be read, whatever the other part does meanwhile. A later choice of the same kind composes with the
// part (the audio heard stays what it was; choosing back what is heard ends the part); no other action
// replaces them. Neither part has a place of its own: the chosen audio takes over where the player is.
//
// The store's `pendingPreviewSwitch` is what the views show of them (the source and the version heard,
// and the chosen ones marked as on their way); it is written here and nowhere else. Main thread only.
class PendingSwitches {
public:
    struct SourcePart {
        PreviewSource heard = PreviewSource::original;
        PreviewSource chosen = PreviewSource::mastered;
        bool operator==(const SourcePart&) const = default;
    };
    struct VersionPart {
        DynamicsStyle heard = DynamicsStyle::moreDynamic;
        DynamicsStyle chosen = DynamicsStyle::moreDynamic;
        bool operator==(const VersionPart&) const = default;
    };
    // The parts a read that failed undoes.
    struct Undone {
        std::optional<SourcePart> source;
        std::optional<VersionPart> version;
        explicit operator bool() const { return source || version; }
    };

    explicit PendingSwitches(StudioStore& store) : store_(store) {}
    PendingSwitches(const PendingSwitches&) = delete;
    PendingSwitches& operator=(const PendingSwitches&) = delete;

    // The user chose `chosen` while `heard` sounds (the part already pending keeps its own heard audio).
    void chooseSource(const Uuid& id, PreviewSource heard, PreviewSource chosen);
    void chooseVersion(const Uuid& id, DynamicsStyle heard, DynamicsStyle chosen);

    std::optional<SourcePart> source(const Uuid& id) const;
    std::optional<VersionPart> version(const Uuid& id) const;
    bool isPending(const Uuid& id) const { return source(id) || version(id); }
    // What sounds while the parts wait: the heard source and master version (else the track's own).
    PreviewSource heardSource(const Uuid& id) const;
    DynamicsStyle heardVersion(const Uuid& id) const;

    // The audio of `source` (for the master: of `version`) went into the player: the parts that chose it
    // are heard now.
    void inPlayer(const Uuid& id, PreviewSource source, std::optional<DynamicsStyle> version);
    // The chosen version's audio is in memory while the original is on screen: nothing waits for it any more
    // once the original is heard (until then the buttons keep naming the version heard).
    void versionInMemory(const Uuid& id, DynamicsStyle version);
    // No read of the chosen version runs (an A/B cancelled it, none other was started): while the original
    // is heard nothing marks it as on its way; back on the master, it is read again.
    void versionUnread(const Uuid& id);
    // A read of `source` (for the master: of `version`) failed: the parts that wait for that audio are
    // undone and returned. A failed master read also undoes the switch to the master that waits for it.
    Undone fail(const Uuid& id, PreviewSource source, std::optional<DynamicsStyle> version);
    // The song's parts go (none: every song's).
    void forget(std::optional<Uuid> id);

private:
    bool ofTrack(const Uuid& id) const { return trackID_ && *trackID_ == id; }
    // The version part no longer waits for anything heard: the original is on screen and heard.
    bool settlesVersion(const Uuid& id) const;
    void adopt(const Uuid& id);
    void publish();

    StudioStore& store_;
    std::optional<Uuid> trackID_;
    std::optional<SourcePart> source_;
    std::optional<VersionPart> version_;
};

}  // namespace zantoro
