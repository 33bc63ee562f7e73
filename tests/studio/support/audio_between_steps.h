#pragma once

// A real output device renders on its own thread while the owner thread works: a block can fall between
// any two of the owner's steps (reading the playhead, preparing clips, making a slot live). A null device
// pumped one display tick at a time never renders there, so the faults of that order do not show with it.
//
// While one of these is alive, a block is rendered on the test's thread each time an owner operation is
// about to take the playback state's lock, the moment a real audio thread most often slips in. It is
// deterministic (no clock, no thread) and renders through the player's current device (a manual
// NullAudioOutputDevice, which keeps what it plays when asked to), so what it plays is captured in order
// with what the ticks pump. Scope it around the actions whose order matters.

#include <cstddef>
#include <cstdint>

#include "platform/null_audio_output_device.h"
#include "preview/audio_preview_engine.h"

namespace zantoro::test {

class AudioBetweenSteps {
public:
    AudioBetweenSteps(AudioPreviewEngine& player, uint32_t blockFrames) : player_(player), block_(blockFrames) {
        player_.playbackState().setBeforeOwnerLockHookForTesting(&AudioBetweenSteps::beforeOwnerLock, this);
    }
    ~AudioBetweenSteps() { player_.playbackState().setBeforeOwnerLockHookForTesting(nullptr, nullptr); }
    AudioBetweenSteps(const AudioBetweenSteps&) = delete;
    AudioBetweenSteps& operator=(const AudioBetweenSteps&) = delete;

    // Blocks rendered so far (a stopped device renders none).
    std::size_t blocksRendered() const { return blocks_; }

private:
    static void beforeOwnerLock(void* context) {
        auto* self = static_cast<AudioBetweenSteps*>(context);
        if (self->rendering_) return;
        auto* device = dynamic_cast<NullAudioOutputDevice*>(&self->player_.device());
        if (device == nullptr) return;
        self->rendering_ = true;
        if (device->pump(self->block_, self->block_) > 0) ++self->blocks_;
        self->rendering_ = false;
    }

    AudioPreviewEngine& player_;
    uint32_t block_;
    std::size_t blocks_ = 0;
    bool rendering_ = false;
};

}  // namespace zantoro::test
