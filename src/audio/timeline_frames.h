#pragma once

#include <cstdint>

namespace zantoro {

// Seconds and frames on a song's timeline, one rule for the player, its windows and the feed that asks for
// them. A time lies in frame ⌊time × rate⌋, except that a product a few units in the last place short of
// an integer counts as that integer: the time of a frame (frame / rate) is rarely exact in binary, and
// multiplied back it falls under its frame about one time in fifteen (64813.99999999999 for 64814 at
// 4 kHz). Taken plainly, a window whose start time was written that way would be placed a frame early, and
// a playhead read off the player would go back in a frame early: one frame plays twice.
//
// frameAtTime(timeAtFrame(n, r), r) == n for every frame n and rate r. A time that is not a number or
// before 0 is frame 0; a huge one stops far below the 64-bit limit. A rate that is not a usable number
// counts as 1 (rateForDivision).
int64_t frameAtTime(double seconds, double sampleRate);
double timeAtFrame(int64_t frame, double sampleRate);
// Whether `frameCount` frames from the frame `startTime` lies in hold the frame `time` lies in: what a player
// given them can play at `time`. A time a hair before their first frame is not in them, however close; one
// that is not a number is in none.
bool framesHoldTime(double startTime, int64_t frameCount, double time, double sampleRate);

}  // namespace zantoro
