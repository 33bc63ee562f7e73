#pragma once

// The first masters of songs that came in together: each imported song that did not take the selection
// waits here and is mastered in turn, one at a time, without a click. The selected song goes first; the
// queue never chooses a song for the user (the newest action decides the selection, not this queue).

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "platform/uuid.h"
#include "runtime/cancellation.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "studio/library/studio_diagnostics.h"
#include "studio/store/studio_store.h"

namespace zantoro {

// Main thread only. A render the queue starts is an ordinary foreground master of the render unit: it
// waits while any foreground work (a master, an export's pass, the version on screen), an export or an
// import runs, and the owner calls advance() when that ends.
class FirstMasterQueue {
public:
    struct Dependencies {
        StudioStore& store;
        Runtime runtime;
        // A foreground master, an export's pass or the version on screen is being made.
        std::function<bool()> isForegroundWorkRunning;
        // An export attempt is under way (its pass would share the machine). Unset: none.
        std::function<bool()> isExportActive;
        // The studio quits: nothing starts any more. Unset: never.
        std::function<bool()> isQuitting;
        // Songs are still being imported: the batch lands first, so the song it selects goes first.
        // Unset: none.
        std::function<bool()> isImportUnderWay;
        // The song's complete source read back from the library (none: there is none), for a song whose
        // audio was let go since it came in.
        std::function<Task<Float32AudioClipPtr>(Uuid)> readSource;
        // The reason a song that cannot be mastered shows. Unset: the key itself.
        StudioTextLookup text;
    };
    struct Events {
        // Starts the song's master from its complete source (the render unit's foreground master).
        std::function<void(const Uuid& trackID, Float32AudioClipPtr source)> masterSong;
        // The source could not be read back (a diagnostic line); the song is marked failed.
        std::function<void(const Uuid& trackID, std::exception_ptr error)> sourceUnreadable;
        // A waiting song was marked failed: its source is gone or unreadable. The failure is to be kept, so
        // that no later launch tries it again by itself.
        std::function<void(const Uuid& trackID)> failed;
        // The last waiting song's master started (or it left the queue): what waited for the queue to
        // empty (the other versions) may go on.
        std::function<void()> drained;
    };

    FirstMasterQueue(Dependencies dependencies, Events events);
    ~FirstMasterQueue();
    FirstMasterQueue(const FirstMasterQueue&) = delete;
    FirstMasterQueue& operator=(const FirstMasterQueue&) = delete;

    // A song that has not been mastered yet and is not being mastered: idle, an original, no master. A
    // failed song is not one (its failure was told; it is mastered again when the user chooses it).
    static bool awaitsFirstMaster(const MasterTrack& track);

    // A song the last session left waiting for its first master, as the library stores it: it came in by
    // an import, was promised its first master, and is still waiting (a failed one is not).
    static bool leftWaitingByTheLastSession(const MasterTrack& track);
    // Left waiting by the last session, and its source is gone since: it cannot be mastered.
    static bool leftWaitingWithoutSource(const MasterTrack& track);

    // Why a promised first master cannot be made, and the text key its song shows.
    enum class Failure { sourceGone, sourceUnreadable };
    static std::string_view failureNoteKey(Failure failure);

    // The song joins the queue (once) and the queue goes on if it can.
    void enqueue(const Uuid& trackID);
    // At launch, once the library is restored: every song left waiting joins the queue, in library order
    // (the selected one goes first); one whose source is gone is marked failed instead, as the user was
    // told it would be mastered. Nothing starts here; the next advance() starts the first.
    void requeueSongsLeftWaiting();
    // Starts the next first master when nothing holds the queue back; songs that no longer await one
    // (removed, chosen and mastered meanwhile, failed) leave it.
    void advance();

    // A song still waits for its first master to start (or its source is being read back for it).
    bool isPending() const;
    // The songs still waiting, in the order they came, and the one whose source is being read back.
    const std::deque<Uuid>& waiting() const { return waiting_; }
    const std::optional<Uuid>& loading() const { return loading_; }

private:
    bool isHeldBack() const;
    std::optional<Uuid> takeNext();
    void start(const Uuid& trackID);
    Task<void> loadThenMaster(Uuid trackID, Lifetime life);
    void finishLoading(const Uuid& trackID, Float32AudioClipPtr source, std::exception_ptr failure);
    // Marks a waiting song failed with the reason it shows, as a failed first master is marked.
    void fail(const Uuid& trackID, Failure failure);

    Dependencies deps_;
    Events events_;
    std::deque<Uuid> waiting_;
    // The song whose source is read back before its master starts: the queue waits for it.
    std::optional<Uuid> loading_;
    // Songs were queued since the queue last emptied (its emptying is told once).
    bool hadWork_ = false;

    // Last: the source reads check it before touching the queue.
    LifetimeGuard lifetime_;
};

}  // namespace zantoro
