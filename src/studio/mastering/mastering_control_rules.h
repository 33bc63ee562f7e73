#pragma once

// studio/mastering: the controls, presets and notes units, above the store and library.

#include <optional>
#include <string>
#include <string_view>

#include "audio/float32_audio_clip.h"
#include "model/master_track.h"
#include "model/mastering_delivery_preset.h"
#include "model/mastering_options.h"

namespace zantoro {

// The value rules of the inspector's controls, free of any view-model state so each is checked alone.

// A track is busy while it is uploading, analyzing, mastering or encoding.
bool isBusy(RenderStage stage);

// Whether the controls may change the selected track (nullptr: nothing selected): it has a master, the
// options that master was rendered with, and is not busy.
bool canEditMasteringSettings(const MasterTrack* selectedTrack);

// Whether the published options differ from what the selected track's master was rendered with (from the
// defaults when nothing is selected or nothing was rendered).
bool controlsDifferFromRenderedMaster(const MasteringOptions& options, const MasterTrack* selectedTrack);

// The ambience slider's value kept to 0...100: not finite or at most 0 gives 0, above 100 gives 100.
double clampedAmbienceDepth(double depth);
// Off below 0.5, light below 42.5, medium from there on (of a clamped depth).
MasteringAmbienceAmount ambienceAmount(double clampedDepth);

// The options after one control change. A single value replaces one field as it is (the slider keeps its
// own range); the ambience depth is clamped and sets the amount with it; a delivery preset sets exactly
// the loudness and the true-peak ceiling.
MasteringOptions optionsWithValue(MasteringOptions options, double MasteringOptions::*field, double value);
MasteringOptions optionsWithAmbienceDepth(MasteringOptions options, double depth);
MasteringOptions optionsWithDeliveryPreset(MasteringOptions options, MasteringDeliveryPreset preset);

// Whether a single-value change changes anything: the values differ, and a NaN on either side counts as a
// change (so a slider that reports NaN is written through and then corrected by the next real value).
bool valueChanges(double current, double proposed);

// What the reset button restores: the rendered master's options, the defaults when there are none.
// `usedDefaults` tells which banner to show.
struct ControlsResetTarget {
    MasteringOptions options;
    bool usedDefaults = false;
};
ControlsResetTarget controlsResetTarget(const MasterTrack& selectedTrack);
// "banner.controlsResetToRenderedMaster", or "banner.controlsReset" after a reset to the defaults.
std::string_view controlsResetBannerKey(const ControlsResetTarget& target);
inline constexpr std::string_view kControlsResetSymbol = "arrow.counterclockwise.circle.fill";

// Notes keep their first 8000 characters, counted as the reader sees them (user-perceived characters:
// an accented letter, a flag or a family emoji counts once and is never cut apart). Invalid UTF-8 is
// repaired first. Nothing is trimmed.
inline constexpr std::size_t kTrackNotesCharacterLimit = 8000;
std::string limitedTrackNotes(std::string_view notes);
// The number of user-perceived characters of valid UTF-8 text.
std::size_t userPerceivedCharacterCount(std::string_view text);
inline constexpr std::string_view kNotesSavedBannerKey = "banner.notesSaved";
inline constexpr std::string_view kNotesSavedSymbol = "note.text";

// What the live-options write-back puts into a library entry for options O. The metrics are measured from
// the two resident clips when O is what the master was rendered with and both clips are there; otherwise
// they are estimated from O, keeping the measured source loudness when the source clip is resident.
struct TrackOptionsWriteBack {
    MasterTrack track;     // the entry with options, version options, metrics and note written
    bool changed = false;  // whether anything of the entry changed
};
// `renderedMasterReadyNote` is the text of "renderNote.renderedMasterReadyForExport". A failed track keeps
// its note (why it failed) whatever the options.
TrackOptionsWriteBack trackWithLiveOptions(const MasterTrack& track, const MasteringOptions& options,
                                           const Float32AudioClip* residentOriginal,
                                           const Float32AudioClip* residentMaster,
                                           const std::string& renderedMasterReadyNote);
inline constexpr std::string_view kRenderedMasterReadyNoteKey = "renderNote.renderedMasterReadyForExport";

}  // namespace zantoro
