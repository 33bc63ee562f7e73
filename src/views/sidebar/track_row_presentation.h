#pragma once

#include <string>

#include "model/master_track.h"

namespace zantoro {

// What one library row shows. Rows are redrawn only when this changes: notes, metrics, options and the
// values inside the waveforms do not redraw a row.
struct TrackRowValues {
    Uuid id;
    std::string name;
    double duration = 0;
    RenderStage stage = RenderStage::idle;
    double progress = 0;
    int64_t waveformSeed = 0;
    WaveformOverview waveformValues;  // shared with the library track
    WaveformOverview rmsWaveformValues;
    bool isSelected = false;
    // Why a failed track failed (its last render note); empty for every other stage.
    std::string failureNote;

    static TrackRowValues from(const MasterTrack& track, bool isSelected);
    bool isBusy() const;
};

// Equal when everything a row draws is equal (waveforms by their element counts, and a failed track's
// note); a NaN never equals itself.
bool rowDrawsSame(const TrackRowValues& a, const TrackRowValues& b, const std::string& languageA,
                  const std::string& languageB);

// The same test against a library track, without copying its waveforms.
bool rowDrawsSame(const TrackRowValues& a, const MasterTrack& b, bool bSelected, const std::string& languageA,
                  const std::string& languageB);

bool isBusyStage(RenderStage stage);

// The note a row shows under a track's name: its last render note while it is failed, else nothing.
std::string rowFailureNote(const MasterTrack& track);

}  // namespace zantoro
