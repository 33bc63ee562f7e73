#pragma once

// The studio's state at the bottom of src/studio: the units above read and change it, and it depends on
// nothing of theirs (model and platform types only).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/master_track.h"

namespace zantoro {

// One change of the library, told to the store's observers right after it: which track and how, and where
// it stands (for `removed`, where it stood). `replaced` says the whole library was set at once (no id).
struct TrackChange {
    enum class Kind { added, removed, updated, replaced };
    Kind kind = Kind::updated;
    Uuid id;
    size_t index = 0;
    bool operator==(const TrackChange&) const = default;
};

// The library's tracks, in the order the sidebar lists them, found by id. The only holder of the tracks:
// the snapshots and the manifest read them here. Every change goes through one call (an update of a track
// is one change whatever it sets) and is told to the observers as one TrackChange, so a view follows the
// one track that changed instead of comparing the whole library. Main thread only.
class TrackStore {
public:
    using ObserverID = uint64_t;
    using Observer = std::function<void(const TrackChange&)>;
    // A track as it stood when asked for, never changed afterwards: a snapshot written off the main thread
    // keeps it while the library goes on changing.
    using Record = std::shared_ptr<const MasterTrack>;

    TrackStore() = default;
    TrackStore(const TrackStore&) = delete;
    TrackStore& operator=(const TrackStore&) = delete;

    // Reading.
    const std::vector<MasterTrack>& all() const noexcept { return tracks_; }
    const std::vector<MasterTrack>& get() const noexcept { return tracks_; }
    const std::vector<MasterTrack>* operator->() const noexcept { return &tracks_; }
    size_t size() const noexcept { return tracks_.size(); }
    bool empty() const noexcept { return tracks_.empty(); }
    bool contains(const Uuid& id) const { return index_.count(id) != 0; }
    const MasterTrack* find(const Uuid& id) const;
    std::optional<size_t> indexOf(const Uuid& id) const;
    // The track at `index` as a shared record. Made once per version of the track and kept until it
    // changes, so that a snapshot of a large library copies pointers, not tracks.
    Record record(size_t index) const;

    // Changing. `change` gets the track to change in place; it is one change however many fields it sets.
    // The id is the track's key: a change of it is undone. False (and nothing told) when no track has `id`.
    template <class F>
    bool update(const Uuid& id, F&& change) {
        const auto found = index_.find(id);
        if (found == index_.end()) return false;
        const size_t index = found->second;
        records_[index].reset();  // whoever holds the old record keeps it as it was
        MasterTrack& track = tracks_[index];
        std::forward<F>(change)(track);
        track.id = id;
        notify({TrackChange::Kind::updated, id, index});
        return true;
    }
    // At `index` (the end when past it). A track whose id is already present replaces nothing: false.
    bool insert(size_t index, MasterTrack track);
    // The removed track, or nothing when no track has `id`.
    std::optional<MasterTrack> remove(const Uuid& id);
    // The whole library at once (one `replaced`); tracks after the first with the same id are dropped.
    void replaceAll(std::vector<MasterTrack> tracks);
    // The library restored at launch, before anyone observes: nothing is told.
    void setInitial(std::vector<MasterTrack> tracks);

    // Observers run synchronously after each change, in the order they were added. They may change the
    // store again or remove observers while they run (a removed one is not called again).
    ObserverID observe(Observer observer);
    void removeObserver(ObserverID id);

private:
    struct Registered {
        Observer fn;
        bool active = true;
    };
    struct Entry {
        ObserverID id;
        std::shared_ptr<Registered> observer;
    };
    void notify(const TrackChange& change);
    void reindexFrom(size_t first);
    void rebuild(std::vector<MasterTrack> tracks);

    std::vector<MasterTrack> tracks_;
    // Beside each track, its shared record once one was asked for (none after a change).
    mutable std::vector<Record> records_;
    std::unordered_map<Uuid, size_t> index_;
    std::vector<Entry> observers_;
    ObserverID lastObserverID_ = 0;
};

}  // namespace zantoro
