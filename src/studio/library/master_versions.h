#pragma once

#include <optional>
#include <set>

#include "audio/float32_audio_clip.h"
#include "model/dynamics_style.h"
#include "model/mastering_options.h"

namespace zantoro {

// The versions of one track still to be rendered in the background, with the complete source clip they
// may use (none: the scheduler reads the stored source). A stored entry never has an empty set.
struct BackgroundMasterVersionWork {
    Float32AudioClipPtr sourceClip;
    std::set<DynamicsStyle> versions;
};

// The options a version starts from when the track has none of its own for it: Balanced is the studio's
// default; Open, Punchy and Dense are fixed settings that make them sound as their names promise.
MasteringOptions masterVersionDefaults(DynamicsStyle version);

// A stored progress fraction: within 0...1, not a number counting as no progress.
double clampedMasterVersionProgress(double fraction);

// A background render's shown fraction: never 100 % before the version is stored.
double cappedBackgroundRenderProgress(double fraction);

}  // namespace zantoro
