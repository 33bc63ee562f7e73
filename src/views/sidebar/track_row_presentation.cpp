#include "views/sidebar/track_row_presentation.h"

namespace zantoro {

bool isBusyStage(RenderStage stage) {
    return stage == RenderStage::uploading || stage == RenderStage::analyzing ||
           stage == RenderStage::mastering || stage == RenderStage::encoding;
}

std::string rowFailureNote(const MasterTrack& track) {
    return track.stage == RenderStage::failed ? track.lastRenderNote : std::string();
}

TrackRowValues TrackRowValues::from(const MasterTrack& track, bool isSelected) {
    return TrackRowValues{track.id,       track.name,           track.duration,       track.stage,
                          track.progress, track.waveformSeed,   track.waveformValues, track.rmsWaveformValues,
                          isSelected,     rowFailureNote(track)};
}

bool TrackRowValues::isBusy() const {
    return isBusyStage(stage);
}

bool rowDrawsSame(const TrackRowValues& a, const TrackRowValues& b, const std::string& languageA,
                  const std::string& languageB) {
    return a.id == b.id && a.name == b.name && a.duration == b.duration && a.stage == b.stage &&
           a.progress == b.progress && a.waveformSeed == b.waveformSeed &&
           a.waveformValues.size() == b.waveformValues.size() &&
           a.rmsWaveformValues.size() == b.rmsWaveformValues.size() && languageA == languageB &&
           a.isSelected == b.isSelected && a.failureNote == b.failureNote;
}

bool rowDrawsSame(const TrackRowValues& a, const MasterTrack& b, bool bSelected, const std::string& languageA,
                  const std::string& languageB) {
    return a.id == b.id && a.name == b.name && a.duration == b.duration && a.stage == b.stage &&
           a.progress == b.progress && a.waveformSeed == b.waveformSeed &&
           a.waveformValues.size() == b.waveformValues.size() &&
           a.rmsWaveformValues.size() == b.rmsWaveformValues.size() && languageA == languageB &&
           a.isSelected == bSelected && a.failureNote == rowFailureNote(b);
}

}  // namespace zantoro
