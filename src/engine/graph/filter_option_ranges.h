#pragma once

#include <algorithm>
#include <cmath>

namespace zantoro {

// What FFmpeg 5.1 accepts for the options the finishing chain sets from pack and user values. A value
// outside these makes FFmpeg refuse the whole graph late in a render, so the builders hold each value
// inside its filter's range (NaN takes the lower bound). Lower bounds are raised where needed so that
// the printed text (four decimals) still lies inside the range.
struct OptionRange {
    double low;
    double high;
    double operator()(double value) const {
        if (std::isnan(value)) return low;
        return std::clamp(value, low, high);
    }
};

namespace filter_range {
// acompressor and sidechaincompress
inline constexpr OptionRange compThreshold{0.000976563, 1};
inline constexpr OptionRange compRatio{1, 20};
inline constexpr OptionRange compAttack{0.1, 2000};  // printed with one decimal
inline constexpr OptionRange compRelease{0.1, 9000};
inline constexpr OptionRange compKnee{1, 8};
inline constexpr OptionRange compMix{0, 1};
inline constexpr OptionRange compMakeup{1, 64};
// asoftclip
inline constexpr OptionRange softclipThreshold{0.0001, 1};
inline constexpr OptionRange softclipOutput{0.0001, 16};
// aexciter
inline constexpr OptionRange exciterAmount{0, 64};
inline constexpr OptionRange exciterDrive{0.1, 10};
inline constexpr OptionRange exciterBlend{-10, 10};
inline constexpr OptionRange exciterFreq{2000, 12000};
inline constexpr OptionRange exciterCeil{9999, 20000};
// alimiter
inline constexpr OptionRange limiterLimit{0.0625, 1};
inline constexpr OptionRange limiterAttack{0.1, 80};
inline constexpr OptionRange limiterRelease{1, 8000};
// stereotools side/mid level
inline constexpr OptionRange stereoLevel{0.015625, 64};
// adeclip (integers in the pack)
inline constexpr OptionRange declipWindow{10, 100};
inline constexpr OptionRange declipOverlap{50, 95};
inline constexpr OptionRange declipArtifact{0, 25};
inline constexpr OptionRange declipThreshold{1, 100};
// biquad and crossover frequencies must stay positive
inline constexpr OptionRange frequency{0.1, 999999};
// equalizer, lowshelf and highshelf gain (dB) and width (Q); printed with four decimals
inline constexpr OptionRange biquadGain{-900, 900};
inline constexpr OptionRange biquadWidth{0.0001, 99999};
}  // namespace filter_range

}  // namespace zantoro
