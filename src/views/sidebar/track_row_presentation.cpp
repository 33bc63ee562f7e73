/*
 * Decides whether a library row has to be painted again. A snapshot of the values a row shows is
 * taken with from(), then compared through rowDrawsSame with a second snapshot or directly with a
 * track, together with the language on each side. Both ways take the render note through
 * rowFailureNote, so they agree on when a note counts.
 */
#include "views/sidebar/track_row_presentation.h"

namespace zantoro {

bool isBusyStage(RenderStage stage) {
    return stage == RenderStage::uploading || stage == RenderStage::analyzing ||
           stage == RenderStage::mastering || stage == RenderStage::encoding;
}

std::string rowFailureNote(const MasterTrack& track) {
    return track.stage == RenderStage::failed ? track.lastRenderNote : std::string();
}

// Filled by position, so the order here must follow the order of the fields in the header; the two
// overviews have one type, and swapping them would still compile.
TrackRowValues TrackRowValues::from(const MasterTrack& track, bool isSelected) {
    return TrackRowValues{track.id,       track.name,           track.duration,       track.stage,
                          track.progress, track.waveformSeed,   track.waveformValues, track.rmsWaveformValues,
                          isSelected,     rowFailureNote(track)};
}

bool TrackRowValues::isBusy() const {
    return isBusyStage(stage);
}

namespace {

// Waveforms are compared by their element counts; copies of one another without decoding them (a large
// library's overviews may not be decoded yet).
bool sameCount(const WaveformOverview& a, const WaveformOverview& b) {
    // Two overviews of 120 values each count as the same even if the values differ; 120 against
    // 240 does not.
    return a.isCopyOf(b) || a.size() == b.size();
}

}  // namespace

bool rowDrawsSame(const TrackRowValues& a, const TrackRowValues& b, const std::string& languageA,
                  const std::string& languageB) {
    return a.id == b.id && a.name == b.name && a.duration == b.duration && a.stage == b.stage &&
           a.progress == b.progress && a.waveformSeed == b.waveformSeed &&
           sameCount(a.waveformValues, b.waveformValues) &&
           sameCount(a.rmsWaveformValues, b.rmsWaveformValues) && languageA == languageB &&
           a.isSelected == b.isSelected && a.failureNote == b.failureNote;
}

bool rowDrawsSame(const TrackRowValues& a, const MasterTrack& b, bool bSelected, const std::string& languageA,
                  const std::string& languageB) {
    return a.id == b.id && a.name == b.name && a.duration == b.duration && a.stage == b.stage &&
           a.progress == b.progress && a.waveformSeed == b.waveformSeed &&
           sameCount(a.waveformValues, b.waveformValues) &&
           sameCount(a.rmsWaveformValues, b.rmsWaveformValues) && languageA == languageB &&
           a.isSelected == bSelected && a.failureNote == rowFailureNote(b);
}

}  // namespace zantoro
