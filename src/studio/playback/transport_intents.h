#pragma once

// studio/playback: the user's newest transport action, and what audio that lands later may still do.

#include <cstdint>
#include <optional>

#include "audio/float32_audio_clip.h"
#include "platform/uuid.h"

namespace zantoro {

enum class TransportAction { play, stop, seek, loop, sourceSwitch, versionSwitch, selection };

// Every transport action of the user's that moves the playhead or asks for audio (play, stop, seek, a loop
// that sends the playhead to its start, a switch of source or version, a selection) takes the next intent
// number; a loop drawn or cleared where the playhead stays takes none, so what the newest intent waits for
// waits on. Audio read for any of them lands later, in any order; it applies only
// what the newest intent asks (where the playhead goes, whether it plays) and an older one's wishes die
// with it. A result that does not serve the newest intent only fills the cache: it never moves the
// playhead nor starts or stops playback. Main thread only; no clock, no I/O.
class TransportIntents {
public:
    struct Intent {
        uint64_t number = 0;
        TransportAction action = TransportAction::selection;
        std::optional<Uuid> trackID;
        // Where the user sent the playhead, until audio there is in the player. None: it stays where the
        // player is (the intent is served, or never asked for a place).
        std::optional<double> target;
        bool play = false;
        // The target was the playhead of audio that plays on while the new audio is read (a switch): the
        // new audio takes over where the player is when it lands (playing on, or where it was paused),
        // never back at the target, and no later action carries the target on as a place of its own.
        bool followsPlayer = false;
    };

    // What the player is doing when something lands.
    struct PlayerNow {
        double position = 0;
        bool playing = false;
        // A play request waits for audio (the player is not playing yet).
        bool playRequested = false;
    };

    // What a clip that landed for the selected track's source on screen may do.
    struct Landing {
        bool install = false;            // into the player; otherwise it only fills the cache
        std::optional<double> position;  // none: where the player is
        bool play = false;
        bool reachesTarget = false;  // the newest intent is served once it is in the player
    };

    const Intent& newest() const { return newest_; }
    bool isNewest(uint64_t number) const { return number == newest_.number; }

    // The action takes the next number; everything issued before it is older from now on.
    uint64_t begin(TransportAction action, std::optional<Uuid> trackID, std::optional<double> target,
                   bool play, bool followsPlayer = false);
    // The player itself goes on from `target` for the newest intent (a loop's restart at its start): the
    // same intent, a new place to be served at.
    void continueAt(double target, bool play);
    // The newest intent's target is in the player, or will never be (its read failed): from now on only
    // audio under the playhead may take over. An older number changes nothing.
    void reached(uint64_t number);
    // The place the newest intent still waits for on the track, if any: a place the user sent the
    // playhead to, never the playhead a switch was made at.
    std::optional<double> pendingTarget(const Uuid& trackID) const;

    Landing land(const Uuid& trackID, const Float32AudioClip& clip, PlayerNow player) const;

    // Within this of the time, a window serves it.
    static constexpr double kCoverageTolerance = 0.03;

private:
    Intent newest_;
};

}  // namespace zantoro
