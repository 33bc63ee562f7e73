#include <algorithm>
#include <cmath>

#include "preview/clip_playback_buffer.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/core/waveform_display.h"
#include "studio/playback/playback_feed.h"

namespace zantoro {

void PlaybackFeed::preparePlayerClips(const MasterTrack& track) {
    struct SlotClip {
        PreviewPlaybackSlot slot;
        PreviewSource source;
        const ClipMap& clips;
    };
    for (const SlotClip& entry :
         {SlotClip{PreviewPlaybackSlot::original, PreviewSource::original, store_.originalClips},
          SlotClip{PreviewPlaybackSlot::mastered, PreviewSource::mastered, store_.masteredClips}}) {
        auto it = entry.clips.find(track.id);
        if (it == entry.clips.end() || !it->second) continue;
        const Float32AudioClipPtr& clip = it->second;
        const PCMFormatSignature format = PCMFormatSignature::of(clip->pcmBuffer());
        // Preparing a slot in another format would rebuild the audio graph under the playing clip.
        const auto& current = vm_.player_.currentFormatSignature();
        if (current && !(*current == format) && vm_.player_.hasSourceNode()) continue;
        const PlaybackProcessingMode mode = entry.source == PreviewSource::original
                                                ? PlaybackProcessingMode::bypass()
                                                : vm_.playbackProcessingMode(PreviewSource::mastered, track);
        vm_.player_.prepareFormat(format);
        vm_.player_.playbackState().prepareSlot(
            entry.slot, playbackBuffer(clip), clip->availableStartTime(), clip->duration(),
            clip->availableDuration(), mode, clampedPlaybackGain(vm_.loudnessMatchGain(entry.source, track)));
        try {
            vm_.player_.startEngineIfNeeded();
        } catch (const Error&) {
            // No usable sound card: the slots are prepared all the same; a play request says why it is
            // silent.
        }
    }
}

void PlaybackFeed::loadClipIntoPlayer(const Float32AudioClipPtr& clip, bool play, double time) {
    // Times become frame indices in the player: nothing that is not a number may reach it.
    auto finiteNonNegative = [](double value) { return std::isfinite(value) && value > 0 ? value : 0.0; };
    vm_.player_.installClip(playbackBuffer(clip), finiteNonNegative(clip->availableStartTime()),
                            clip->duration(), clip->availableDuration(),
                            vm_.selectedTrackPlaybackProcessingMode(),
                            clampedPlaybackGain(vm_.loudnessMatchGain()), finiteNonNegative(time), play);
}

}  // namespace zantoro
