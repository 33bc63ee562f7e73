#include "studio/playback/transport_intents.h"

#include <cmath>

#include "studio/library/playback_window.h"

namespace zantoro {

namespace {

bool serves(const Float32AudioClip& clip, double time) {
    return std::isfinite(time) &&
           (clip.isComplete() || clipCovers(clip, time, TransportIntents::kCoverageTolerance));
}

}  // namespace

uint64_t TransportIntents::begin(TransportAction action, std::optional<Uuid> trackID,
                                 std::optional<double> target, bool play, bool followsPlayer) {
    if (target && !std::isfinite(*target)) target = 0.0;
    newest_ = Intent{newest_.number + 1, action, std::move(trackID), target, play, followsPlayer && target};
    return newest_.number;
}

void TransportIntents::continueAt(double target, bool play) {
    newest_.target = std::isfinite(target) ? target : 0.0;
    newest_.play = play;
    newest_.followsPlayer = false;
}

void TransportIntents::reached(uint64_t number) {
    if (number != newest_.number) return;
    newest_.target.reset();
    newest_.followsPlayer = false;
}

std::optional<double> TransportIntents::pendingTarget(const Uuid& trackID) const {
    if (!newest_.trackID || *newest_.trackID != trackID || newest_.followsPlayer) return std::nullopt;
    return newest_.target;
}

TransportIntents::Landing TransportIntents::land(const Uuid& trackID, const Float32AudioClip& clip,
                                                 PlayerNow player) const {
    // No action of the user's on this track yet (the song the studio opened on): only the settled rule.
    const bool ours = newest_.trackID && *newest_.trackID == trackID;
    if (ours && newest_.target) {
        // The newest intent still waits: the audio serves it when it holds its place. A switch's audio
        // takes over where the player is by now (the previous audio sounded on, or was paused there); audio
        // that misses it (a loop wrapped meanwhile) never sends the playhead back to where the switch was.
        if (newest_.followsPlayer) {
            if (!serves(clip, player.position)) return {};
            return Landing{true, std::nullopt, newest_.play, true};
        }
        const double at = *newest_.target;
        if (!serves(clip, at)) return {};
        return Landing{true, at, newest_.play, true};
    }
    // Served already: audio may take over under the playhead (a whole clip after its window, the next
    // window at the end of the loaded one), where the player is and as it plays; a play request still
    // waiting is kept only when the newest action made or kept it.
    if (!serves(clip, player.position)) return {};
    const bool play = player.playing || (player.playRequested && (!ours || newest_.play));
    return Landing{true, std::nullopt, play, false};
}

}  // namespace zantoro
