#pragma once

#include <memory>

#include "audio/float32_audio_clip.h"

namespace zantoro {

// The clip's samples as a window for the player, without a copy: the pointer keeps the clip alive.
inline std::shared_ptr<const PcmBuffer> playbackBuffer(const Float32AudioClipPtr& clip) {
    if (!clip) return nullptr;
    return std::shared_ptr<const PcmBuffer>(clip, &clip->pcmBuffer());
}

}  // namespace zantoro
