/*
 * Hashes a playback window key from the same three fields that its equality compares.
 */
#include "model/playback_window_target.h"

#include "model/hash_combine.h"

std::size_t std::hash<zantoro::PlaybackWindowTarget>::operator()(
    const zantoro::PlaybackWindowTarget& target) const noexcept {
    std::size_t seed = std::hash<zantoro::Uuid>{}(target.trackID);
    zantoro::hashCombine(seed, static_cast<std::size_t>(target.source));
    // Adding 1 keeps a version whose enum value is 0 apart from no version, which mixes in 0.
    zantoro::hashCombine(seed,
                         target.masterVersion ? 1 + static_cast<std::size_t>(*target.masterVersion) : 0);
    return seed;
}
