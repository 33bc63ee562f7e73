#pragma once

#include <array>

#include "model/mastering_ambience_style.h"

namespace zantoro {

// The constants of one ambience family: the delay network's line lengths, send and return gains,
// filters and feedback. Shared by the live ambience stage and the engine's impulse responses.
struct NaturalAmbienceProfile {
    double impulseResponseDurationSeconds;
    std::array<double, 8> delayMs;
    std::array<float, 8> inputLeftGains;
    std::array<float, 8> inputRightGains;
    std::array<float, 8> outputLeftGains;
    std::array<float, 8> outputRightGains;
    double highpassFrequency;
    double dampingFrequency;
    double dampingDepthPullback;
    double returnLowpassFrequency;
    float feedbackBase;
    float feedbackDepthScale;
    float sendMidLevel;
    float sendSideLevel;
    float wetMidLevel;
    float wetSideLevel;
    double wetGainScale;
};

inline constexpr NaturalAmbienceProfile kNaturalRoomAmbienceProfile{
    0.64,
    {13.7, 19.1, 23.9, 31.7, 37.3, 43.9, 53.1, 67.7},
    {0.5f, 0.38f, 0.30f, 0.22f, 0.18f, 0.14f, 0.10f, 0.08f},
    {0.38f, 0.5f, 0.22f, 0.30f, 0.14f, 0.18f, 0.08f, 0.10f},
    {0.18f, 0.14f, 0.12f, 0.09f, 0.07f, 0.05f, 0.035f, 0.025f},
    {0.14f, 0.18f, 0.09f, 0.12f, 0.05f, 0.07f, 0.025f, 0.035f},
    190.0,
    4800.0,
    500.0,
    5200.0,
    0.18f,
    0.08f,
    0.96f,
    0.04f,
    0.92f,
    0.32f,
    0.14,
};

inline constexpr NaturalAmbienceProfile kSoftPlateAmbienceProfile{
    0.74,
    {9.7, 13.1, 17.9, 23.3, 29.7, 37.1, 46.9, 59.3},
    {0.48f, 0.42f, 0.34f, 0.28f, 0.22f, 0.18f, 0.13f, 0.10f},
    {0.42f, 0.48f, 0.28f, 0.34f, 0.18f, 0.22f, 0.10f, 0.13f},
    {0.16f, 0.15f, 0.12f, 0.10f, 0.07f, 0.055f, 0.035f, 0.025f},
    {0.15f, 0.16f, 0.10f, 0.12f, 0.055f, 0.07f, 0.025f, 0.035f},
    210.0,
    6000.0,
    500.0,
    5900.0,
    0.20f,
    0.07f,
    0.98f,
    0.02f,
    0.95f,
    0.24f,
    0.11,
};

// softPlate has its own profile; every other style (naturalRoom, wideHall) sounds like the room.
inline const NaturalAmbienceProfile& naturalAmbienceProfile(MasteringAmbienceStyle style) {
    return style == MasteringAmbienceStyle::softPlate ? kSoftPlateAmbienceProfile
                                                      : kNaturalRoomAmbienceProfile;
}

}  // namespace zantoro
