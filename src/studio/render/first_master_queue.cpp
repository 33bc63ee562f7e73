/*
 * Keeps the ids of songs that still need a first master and hands them on one at a time. Ids enter
 * waiting_ through enqueue() or requeueSongsLeftWaiting(); advance() picks one, and start() either
 * passes its resident clip to events_.masterSong or reads the source back in a coroutine that ends
 * in finishLoading(). While that read runs, loading_ holds the id and blocks further starts. Once
 * a song is handed to masterSong after a read, the queue moves on only at the next advance().
 */
#include "studio/render/first_master_queue.h"

#include <algorithm>

#include "runtime/outcome.h"

namespace zantoro {

FirstMasterQueue::FirstMasterQueue(Dependencies dependencies, Events events)
    : deps_(std::move(dependencies)), events_(std::move(events)) {
    // Filled in so the checks below can call them untested; calling an empty std::function throws.
    // readSource gets no default, and start() tests it instead.
    if (!deps_.isForegroundWorkRunning) deps_.isForegroundWorkRunning = [] { return false; };
    if (!deps_.isExportActive) deps_.isExportActive = [] { return false; };
    if (!deps_.isQuitting) deps_.isQuitting = [] { return false; };
    if (!deps_.isImportUnderWay) deps_.isImportUnderWay = [] { return false; };
    if (!deps_.text) deps_.text = [](std::string_view key) { return std::string(key); };
}

FirstMasterQueue::~FirstMasterQueue() {
    lifetime_.invalidate();
}

bool FirstMasterQueue::awaitsFirstMaster(const MasterTrack& track) {
    return track.stage == RenderStage::idle && !track.hasMasteredAudio && track.hasOriginalAudio;
}

bool FirstMasterQueue::leftWaitingByTheLastSession(const MasterTrack& track) {
    return track.firstMasterPending && awaitsFirstMaster(track);
}

bool FirstMasterQueue::leftWaitingWithoutSource(const MasterTrack& track) {
    return track.firstMasterPending && track.stage == RenderStage::idle && !track.hasMasteredAudio &&
           !track.hasOriginalAudio;
}

std::string_view FirstMasterQueue::failureNoteKey(Failure failure) {
    switch (failure) {
        case Failure::sourceGone:
            return "error.selectedSongUnavailable";
        case Failure::sourceUnreadable:
            return "error.selectedSongUnreadable";
    }
    return "error.selectedSongUnavailable";
}

void FirstMasterQueue::requeueSongsLeftWaiting() {
    // Collected here and failed after the loop, since fail() updates the library this loop is
    // walking through.
    std::vector<Uuid> gone;
    for (const MasterTrack& track : deps_.store.library.get()) {
        if (leftWaitingWithoutSource(track)) gone.push_back(track.id);
        if (!leftWaitingByTheLastSession(track)) continue;
        if (std::find(waiting_.begin(), waiting_.end(), track.id) != waiting_.end()) continue;
        waiting_.push_back(track.id);
        hadWork_ = true;
    }
    for (const Uuid& id : gone) fail(id, Failure::sourceGone);
}

void FirstMasterQueue::fail(const Uuid& trackID, Failure failure) {
    const std::string note = deps_.text(failureNoteKey(failure));
    const bool marked = deps_.store.library.update(trackID, [&](MasterTrack& track) {
        track.stage = RenderStage::failed;
        track.progress = 0;
        track.lastRenderNote = note;
    });
    if (marked && events_.failed) events_.failed(trackID);
}

void FirstMasterQueue::enqueue(const Uuid& trackID) {
    // The song being read back is no longer in waiting_, so both places are checked to keep an id
    // from being queued twice.
    if (loading_ != trackID && std::find(waiting_.begin(), waiting_.end(), trackID) == waiting_.end()) {
        waiting_.push_back(trackID);
        hadWork_ = true;
    }
    advance();
}

bool FirstMasterQueue::isPending() const {
    if (loading_) return true;
    return std::any_of(waiting_.begin(), waiting_.end(), [&](const Uuid& id) {
        // waiting_ can hold ids that have gone stale since the last takeNext(), so an id counts
        // only if the library still agrees.
        const MasterTrack* track = deps_.store.library.find(id);
        return track && awaitsFirstMaster(*track);
    });
}

bool FirstMasterQueue::isHeldBack() const {
    return loading_.has_value() || deps_.isQuitting() || deps_.isForegroundWorkRunning() ||
           deps_.isExportActive() || deps_.isImportUnderWay();
}

std::optional<Uuid> FirstMasterQueue::takeNext() {
    const StudioStore& store = deps_.store;
    std::erase_if(waiting_, [&](const Uuid& id) {
        const MasterTrack* track = store.library.find(id);
        return !track || !awaitsFirstMaster(*track);
    });
    if (waiting_.empty()) return std::nullopt;
    // The song on screen goes first; the others in the order they came.
    auto next = waiting_.begin();
    // With A, B, C waiting and C selected, C is taken now and A, B keep their order. A selected
    // song that is not waiting changes nothing.
    if (const auto selected = store.selectedTrackID.get())
        if (auto it = std::find(waiting_.begin(), waiting_.end(), *selected); it != waiting_.end()) next = it;
    const Uuid id = *next;
    waiting_.erase(next);
    return id;
}

void FirstMasterQueue::advance() {
    if (isHeldBack()) return;
    if (const auto next = takeNext()) start(*next);
    // A song whose read has just begun still counts as pending, so drained waits; a resident clip
    // for the last song lets it fire in this same call.
    if (hadWork_ && !isPending()) {
        // Cleared before the event, so a handler that calls back into the queue is not told of the
        // same emptying again.
        hadWork_ = false;
        if (events_.drained) events_.drained();
    }
}

void FirstMasterQueue::start(const Uuid& trackID) {
    const auto resident = deps_.store.originalClips.find(trackID);
    if (resident != deps_.store.originalClips.end() && resident->second && resident->second->isComplete()) {
        if (events_.masterSong) events_.masterSong(trackID, resident->second);
        return;
    }
    // Let go of since it came in (another song was chosen): read back from the library first.
    if (!deps_.readSource) return advance();
    loading_ = trackID;
    spawn(deps_.runtime, loadThenMaster(trackID, lifetime_.lifetime()));
}

Task<void> FirstMasterQueue::loadThenMaster(Uuid trackID, Lifetime life) {
    Float32AudioClipPtr source;
    std::exception_ptr failure;
    try {
        Task<Float32AudioClipPtr> reading = deps_.readSource(trackID);
        source = co_await std::move(reading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (life.isAlive()) finishLoading(trackID, std::move(source), failure);
}

void FirstMasterQueue::finishLoading(const Uuid& trackID, Float32AudioClipPtr source,
                                     std::exception_ptr failure) {
    // Must come first: isHeldBack() is true while loading_ is set, which would send a complete
    // clip back to waiting_ and stop the advance() below.
    loading_.reset();
    const MasterTrack* track = deps_.store.library.find(trackID);
    // Quitting counts as no longer waiting, so a read cut short by it does not mark the song
    // failed.
    const bool stillAwaits = track && awaitsFirstMaster(*track) && !deps_.isQuitting();
    const bool complete = source && source->isComplete();
    if (stillAwaits && ((failure && isCancellationError(failure)) || (complete && isHeldBack()))) {
        // Something else started meanwhile (the user chose a song to master, an export began), or the read
        // was cancelled: the song stays first, for the next advance().
        waiting_.push_front(trackID);
        // No advance() here: after a cancelled read it could start the same read again at once.
        return;
    }
    if (stillAwaits && complete) {
        if (events_.masterSong) events_.masterSong(trackID, std::move(source));
        return;
    }
    // The song was told it would be mastered and cannot be: it is marked failed with the reason, and is
    // mastered again only when the user asks (a later launch does not try it again by itself).
    if (stillAwaits) {
        if (failure && events_.sourceUnreadable) events_.sourceUnreadable(trackID, failure);
        // An exception or an incomplete clip gives sourceUnreadable; no clip and no exception
        // gives sourceGone.
        fail(trackID, failure || source ? Failure::sourceUnreadable : Failure::sourceGone);
    }
    advance();
}

}  // namespace zantoro
