#pragma once

#include "audio/pcm_buffer.h"

namespace zantoro {

// Integrated loudness in LUFS after ITU-R BS.1770 (K-weighting, 400 ms blocks with 75 % overlap, absolute
// gate at -70 LUFS, relative gate 10 LU below), with filters designed per sample rate from the audio EQ
// cookbook. Never fails: -120 stands for silence and for empty input. Samples that are not finite count
// as 0. Pure and safe on any thread.
double integratedLoudness(const PcmBuffer& buffer);

// The two K-weighting sections for a sample rate, normalised by a0 (exposed for tests).
struct BiquadCoefficients {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
struct KWeightingCoefficients {
    BiquadCoefficients shelf;
    BiquadCoefficients highPass;
};
KWeightingCoefficients kWeightingCoefficients(double sampleRate);

// Block length and hop in frames for a sample rate and frame count (block length at most the frame count).
struct LoudnessBlockLayout {
    uint64_t blockLength = 0;
    uint64_t hop = 0;
};
LoudnessBlockLayout loudnessBlockLayout(double sampleRate, uint64_t frameCount);

}  // namespace zantoro
