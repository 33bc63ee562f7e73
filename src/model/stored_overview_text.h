#pragma once

#include <cstdint>
#include <string>

#include "model/json_fields.h"

namespace zantoro {

// Appends the text of an overview level as the library manifest stores it: the level rounded by
// storedOverviewLevel() (four significant digits, away from zero; NaN and infinity as 0), written as the
// shortest text that reads back the same double, with ".0" when that text would read as an integer.
// Byte for byte what writing storedOverviewLevel(value) as a JSON float gives, without the round trip
// through text and back that rounding costs.
void appendStoredOverviewLevel(std::string& out, double value);

// The same for a level the library holds as a float (WaveformOverview): rounded by
// storedFloatOverviewLevel(), so a level read from the manifest into a float is written again as the same
// text.
void appendStoredFloatOverviewLevel(std::string& out, float value);

// A binary value of this subtype holds native floats (WaveformOverview levels) that storedDocumentText()
// writes as an array of stored overview levels, straight from the array.
inline constexpr std::uint64_t kStoredOverviewLevelsSubtype = 0x5A4F;

struct PersistedTrack;
// The track's JSON for storedDocumentText(): PersistedTrack::toJson() with the overview arrays as such
// packed levels (the same text, without a JSON value per number).
OrderedJson storedTrackJson(const PersistedTrack& track);

}  // namespace zantoro
