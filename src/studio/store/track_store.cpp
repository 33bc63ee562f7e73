/*
 * Keeps three structures in step: the tracks in order, a record slot beside each of them, and an
 * index from id to position. Insertions, removals and rebuilds bring all three up to date before
 * any observer is told, so a callback that reads the store finds them in agreement.
 */
#include "studio/store/track_store.h"

#include <algorithm>

namespace zantoro {

const MasterTrack* TrackStore::find(const Uuid& id) const {
    const auto found = index_.find(id);
    return found == index_.end() ? nullptr : &tracks_[found->second];
}

std::optional<size_t> TrackStore::indexOf(const Uuid& id) const {
    const auto found = index_.find(id);
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

TrackStore::Record TrackStore::record(size_t index) const {
    Record& kept = records_.at(index);
    // Copied on the first request and shared until the track changes. The bounds check of `at`
    // covers this access too, since both vectors have the same length.
    if (!kept) kept = std::make_shared<const MasterTrack>(tracks_[index]);
    return kept;
}

bool TrackStore::insert(size_t index, MasterTrack track) {
    if (index_.count(track.id)) return false;
    // An index past the end is clamped: 9 in a library of 3 becomes 3, which appends.
    index = std::min(index, tracks_.size());
    const Uuid id = track.id;
    tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(index), std::move(track));
    records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(index), nullptr);
    reindexFrom(index);
    notify({TrackChange::Kind::added, id, index});
    return true;
}

std::optional<MasterTrack> TrackStore::remove(const Uuid& id) {
    const auto found = index_.find(id);
    if (found == index_.end()) return std::nullopt;
    // Copied out first, because erasing the entry invalidates `found`.
    const size_t index = found->second;
    index_.erase(found);
    MasterTrack removed = std::move(tracks_[index]);
    tracks_.erase(tracks_.begin() + static_cast<std::ptrdiff_t>(index));
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
    reindexFrom(index);
    notify({TrackChange::Kind::removed, id, index});
    return removed;
}

void TrackStore::replaceAll(std::vector<MasterTrack> tracks) {
    rebuild(std::move(tracks));
    notify({TrackChange::Kind::replaced, Uuid(), 0});
}

void TrackStore::setInitial(std::vector<MasterTrack> tracks) {
    rebuild(std::move(tracks));
}

void TrackStore::rebuild(std::vector<MasterTrack> tracks) {
    tracks_.clear();
    tracks_.reserve(tracks.size());
    index_.clear();
    index_.reserve(tracks.size());
    // Ids A, B, A put A at 0 and B at 1; the second A fails to enter the index and is dropped,
    // leaving no gap in the positions.
    for (MasterTrack& track : tracks)
        if (index_.emplace(track.id, tracks_.size()).second) tracks_.push_back(std::move(track));
    records_.assign(tracks_.size(), nullptr);
}

void TrackStore::reindexFrom(size_t first) {
    for (size_t i = first; i < tracks_.size(); ++i) index_[tracks_[i].id] = i;
}

TrackStore::ObserverID TrackStore::observe(Observer observer) {
    observers_.push_back(
        Entry{++lastObserverID_, std::make_shared<Registered>(Registered{std::move(observer), true})});
    return lastObserverID_;
}

void TrackStore::removeObserver(ObserverID id) {
    for (Entry& entry : observers_)
        if (entry.id == id) entry.observer->active = false;  // a notification under way skips it
    std::erase_if(observers_, [id](const Entry& entry) { return entry.id == id; });
}

void TrackStore::notify(const TrackChange& change) {
    // The copy shares each `Registered`, so a removal shows through its flag, and a callback that
    // removes itself stays alive until it returns. If a callback changes the store, that nested
    // change is told in full before the remaining observers hear this one, so `index` may be out
    // of date for them.
    const auto snapshot = observers_;  // observers may subscribe or unsubscribe while they run
    for (const Entry& entry : snapshot)
        if (entry.observer->active) entry.observer->fn(change);
}

}  // namespace zantoro
