/*
 * Gathers the identity and the wording of finishing-pack errors. A failure is made by passing one
 * of the texts to finishingPackError, which adds the shared domain and code. Fixed texts are
 * constants below, while the two that name a master version are built by functions. Since domain
 * and code are the same for them all, changing a text changes the one thing that tells failures
 * apart.
 */
#pragma once

#include <string>
#include <string_view>

#include "model/dynamics_style.h"
#include "platform/error.h"

namespace zantoro {

// Every finishing-pack failure (validation and loading) is this domain with code 1; the message is the
// only distinction.
inline constexpr std::string_view kFinishingPackErrorDomain = "Zantoro.PremiumFinishingPack";
inline constexpr int64_t kFinishingPackErrorCode = 1;

// A std::string is not made implicitly from a string_view, so the constants below have to be
// converted explicitly when passed.
Error finishingPackError(std::string message);

namespace finishing_pack_messages {
// These views point at string literals, which live as long as the program, so they can be kept
// without copying.
inline constexpr std::string_view incompatible =
    "The premium finishing pack is not compatible with this app build.";
inline constexpr std::string_view fir = "The premium FIR settings are invalid.";
// The contour has a text for each kind of fault, so the message tells a wrong count from bad
// points, wrong order or an unsupported name.
inline constexpr std::string_view contourPointCount = "The premium contour has an invalid number of points.";
inline constexpr std::string_view contourInvalidPoints = "The premium contour contains invalid points.";
inline constexpr std::string_view contourUnsorted = "The premium contour points must be sorted by frequency.";
inline constexpr std::string_view contourAccuracy = "The premium contour accuracy is invalid.";
// The accepted names for this and the scale are listed in finishing_pack_limits.h.
inline constexpr std::string_view contourWindow = "The premium contour window is not supported.";
inline constexpr std::string_view contourScale = "The premium contour scale is not supported.";
inline constexpr std::string_view sourceStage = "The premium source-stage settings are invalid.";
// Preset, adaptation, corrective and post-polish settings each have a pair of texts: one for
// invalid values, one for values outside the limits.
inline constexpr std::string_view presetInvalid = "The premium finishing preset contains invalid values.";
inline constexpr std::string_view presetLimits = "The premium finishing preset is outside supported limits.";
inline constexpr std::string_view adaptationInvalid =
    "The premium material adaptation settings contain invalid values.";
inline constexpr std::string_view adaptationLimits =
    "The premium material adaptation settings are outside supported limits.";
inline constexpr std::string_view correctiveInvalid =
    "The premium corrective settings contain invalid values.";
inline constexpr std::string_view correctiveLimits =
    "The premium corrective settings are outside supported limits.";
inline constexpr std::string_view dynamicCut = "The premium dynamic cut settings are invalid.";
inline constexpr std::string_view postPolishInvalid =
    "The premium post-polish settings contain invalid values.";
inline constexpr std::string_view postPolishLimits =
    "The premium post-polish settings are outside supported limits.";
// The broadest text: it names no section of the pack.
inline constexpr std::string_view packInvalid = "The premium finishing pack contains invalid values.";
}  // namespace finishing_pack_messages

// "The local <Balanced|Open|Punchy|Dense> development mastering pack is missing from this app build."
std::string missingFinishingPackMessage(DynamicsStyle style);
// "The <stored name> development mastering pack has the wrong pack id."
std::string wrongFinishingPackIDMessage(DynamicsStyle style);

}  // namespace zantoro
