// Validation of finishing packs: fixed order of checks, first failure thrown.
#include <algorithm>
#include <cmath>

#include "model/finishing_pack_error.h"
#include "model/finishing_pack_limits.h"
#include "model/premium_finishing_pack.h"

namespace zantoro {

namespace {

// Short name that keeps the table rows narrow; it marks a side without a limit, such as the upper
// side of lowDrive. Records with such rows call allFinite() before they consult the table.
constexpr double inf = kUnbounded;

// clang-format off
constexpr FinishingPackLimit kLimits[] = {
    // record, field, lower, incl, upper, incl, integer, FFmpeg filter range
    {"fir", "lowRatePad", 512, true, 8192, true, true, ""},
    {"fir", "highRatePad", 512, true, 16384, true, true, ""},

    {"baseContour", "accuracy", 1, true, 10, true, true, "firequalizer accuracy: 0 fails (too small accuracy)"},

    {"sourceStage", "highpassHz", 10, true, 80, true, false, ""},
    {"sourceStage", "highpassPasses", 1, true, 4, true, true, ""},
    {"sourceStage", "maxAutoHeadroomDb", 0, true, 18, true, false, ""},
    {"sourceStage", "clippedPeakDbfs", -6, true, 0, true, false, ""},
    {"sourceStage", "clippedSampleFraction", 0, true, 0.1, true, false, ""},
    {"sourceStage", "flatPeakRunCount", 1, true, 10000, true, false, ""},
    {"sourceStage", "smashedCrestFactorDb", 1, true, 18, true, false, ""},
    {"sourceStage", "smashedPeakDbfs", -12, true, 0, true, false, ""},
    {"sourceStage", "lowEndSideRatio", 0, true, 1, true, false, ""},
    {"sourceStage", "clippedPreTrimDb", -12, true, 0, true, false, ""},
    {"sourceStage", "smashedPreTrimDb", -12, true, 0, true, false, ""},
    {"sourceStage", "declipWindow", 10, true, 100, true, true, "adeclip w 10...100"},
    {"sourceStage", "declipOverlap", 50, true, 95, true, true, "adeclip o 50...95"},
    {"sourceStage", "declipArtifact", 1, true, 25, true, true, "adeclip a 0...25"},
    {"sourceStage", "declipThreshold", 1, true, 100, true, true, ""},
    {"sourceStage", "lowEndSideHighpassHz", 40, true, 300, true, false, ""},

    {"finishingPreset", "inputTrim", 0, false, 1.5, true, false, ""},
    {"finishingPreset", "lowSplitHz", 40, true, 400, true, false, ""},
    {"finishingPreset", "lowDrive", 0, true, inf, true, false, ""},
    {"finishingPreset", "lowSoftThreshold", 0.0001, true, 1, true, false, "asoftclip threshold 1e-06...1, printed %.4f"},
    {"finishingPreset", "lowSoftOutput", 0.0001, true, 16, true, false, "asoftclip output 1e-06...16, printed %.4f"},
    {"finishingPreset", "highSplitHz", 2000, true, 12000, true, false, ""},
    {"finishingPreset", "highExciterAmount", 0, true, 64, true, false, "aexciter amount 0...64"},
    {"finishingPreset", "highExciterDrive", 0.1, true, 10, true, false, "aexciter drive 0.1...10"},
    {"finishingPreset", "highExciterBlend", -10, true, 10, true, false, "aexciter blend -10...10"},
    {"finishingPreset", "highExciterFreq", 2000, true, 12000, true, false, "aexciter freq 2000...12000"},
    {"finishingPreset", "highExciterCeil", 9999, true, 20000, true, false, "aexciter ceil 9999...20000"},
    {"finishingPreset", "highDrive", 0, true, inf, true, false, ""},
    {"finishingPreset", "highSoftThreshold", 0.0001, true, 1, true, false, "asoftclip threshold 1e-06...1, printed %.4f"},
    {"finishingPreset", "highSoftOutput", 0.0001, true, 16, true, false, "asoftclip output 1e-06...16, printed %.4f"},
    {"finishingPreset", "lowMixWeight", 0, true, inf, true, false, "amix takes a negative weight as its magnitude"},
    {"finishingPreset", "highMixWeight", 0, true, inf, true, false, "amix takes a negative weight as its magnitude"},
    {"finishingPreset", "midCompThreshold", 0.000977, true, 1, true, false, "acompressor threshold 0.000977...1"},
    {"finishingPreset", "midCompRatio", 1, true, 20, true, false, "acompressor ratio 1...20"},
    {"finishingPreset", "midCompAttack", 0.1, true, 2000, true, false, "acompressor attack 0.01...2000, printed %.1f"},
    {"finishingPreset", "midCompRelease", 0.1, true, 9000, true, false, "acompressor release 0.01...9000, printed %.1f"},
    {"finishingPreset", "midCompKnee", 1, true, 8, true, false, "acompressor knee 1...8"},
    {"finishingPreset", "midCompMix", 0, true, 1, true, false, "acompressor mix 0...1"},
    {"finishingPreset", "midBloomFrequencyHz", 80, true, 800, true, false, ""},
    {"finishingPreset", "midPresenceFrequencyHz", 1000, true, 8000, true, false, ""},
    {"finishingPreset", "sideAirFrequencyHz", 4000, true, 18000, true, false, ""},
    {"finishingPreset", "sidePresenceFrequencyHz", 1000, true, 8000, true, false, ""},
    {"finishingPreset", "sideCompThreshold", 0.000977, true, 1, true, false, "acompressor threshold 0.000977...1"},
    {"finishingPreset", "sideCompRatio", 1, true, 20, true, false, "acompressor ratio 1...20"},
    {"finishingPreset", "sideCompAttack", 0.1, true, 2000, true, false, "acompressor attack 0.01...2000, printed %.1f"},
    {"finishingPreset", "sideCompRelease", 0.1, true, 9000, true, false, "acompressor release 0.01...9000, printed %.1f"},
    {"finishingPreset", "sideCompKnee", 1, true, 8, true, false, "acompressor knee 1...8"},
    {"finishingPreset", "sideCompMix", 0, true, 1, true, false, "acompressor mix 0...1"},
    {"finishingPreset", "correctiveMudMaxCutDb", 0, false, inf, true, false, "the cut depth is a positive range"},
    {"finishingPreset", "correctiveHarshMaxCutDb", 0, false, inf, true, false, "the cut depth is a positive range"},
    {"finishingPreset", "correctiveDeessMaxCutDb", 0, false, inf, true, false, "the cut depth is a positive range"},
    {"finishingPreset", "correctiveResonanceMaxCutDb", 0, false, inf, true, false, "the cut depth is a positive range"},
    {"finishingPreset", "limiterLimitDb", -6, true, 0, true, false, ""},
    {"finishingPreset", "limiterAttackMs", 0.1, true, 80, true, false, "alimiter attack 0.1...80"},
    {"finishingPreset", "limiterReleaseMs", 5, true, 500, true, false, ""},
    {"finishingPreset", "preLimiterClipThreshold", 0.0001, true, 1, true, false, "asoftclip threshold 1e-06...1, printed %.4f"},
    {"finishingPreset", "preLimiterClipOutput", 0.0001, true, 16, true, false, "asoftclip output 1e-06...16, printed %.4f"},
    {"finishingPreset", "preLimitCompThreshold", 0.000977, true, 1, true, false, "sidechaincompress threshold 0.000977...1"},
    {"finishingPreset", "preLimitCompRatio", 1, true, 20, true, false, "sidechaincompress ratio 1...20"},
    {"finishingPreset", "preLimitCompAttack", 0.1, true, 2000, true, false, "sidechaincompress attack 0.01...2000, printed %.1f"},
    {"finishingPreset", "preLimitCompRelease", 0.1, true, 9000, true, false, "sidechaincompress release 0.01...9000, printed %.1f"},
    {"finishingPreset", "preLimitCompKnee", 1, true, 8, true, false, "sidechaincompress knee 1...8"},
    {"finishingPreset", "preLimitCompMix", 0, true, 1, true, false, "sidechaincompress mix 0...1"},

    // The tame and clamp scales are shares of a value taken away: above 1 the adapted exciter amount and
    // drives turn negative (aexciter refuses a negative amount) only for bright or bass-heavy sources.
    {"materialAdaptation", "highTameScale", 0, true, 1, true, false, "aexciter amount 0...64 after taming"},
    {"materialAdaptation", "sideAirTameScale", 0, true, 1, true, false, ""},
    {"materialAdaptation", "bassDriveTameScale", 0, true, 1, true, false, ""},
    {"materialAdaptation", "sideWidthClampScale", 0, true, 1, true, false, ""},
    // Added to the mid-compressor mix, which acompressor takes only within 0...1.
    {"materialAdaptation", "vocalMidCompMixBoost", 0, true, inf, true, false, "acompressor mix 0...1 after the boost"},
    {"materialAdaptation", "vocalMidCompMixMax", 0, true, 1, true, false, "acompressor mix 0...1"},
    {"materialAdaptation", "lossyExciterScale", 0, true, 1, true, false, ""},
    {"materialAdaptation", "lossySideScale", 0, true, 1, true, false, ""},
    {"materialAdaptation", "lossyWidthScale", 0, true, 1, true, false, ""},
    {"materialAdaptation", "damagedDriveScale", 0, true, 1.5, true, false, ""},
    {"materialAdaptation", "damagedDeliveryTruePeakDbtp", -9, true, 0, true, false, "loudnorm TP -9...0"},

    {"dynamicCut", "attackMs", 0.1, true, 200, true, false, ""},
    {"dynamicCut", "releaseMs", 1, true, 1000, true, false, ""},
    {"dynamicCut", "ratio", 1, true, 20, true, false, ""},

    {"postPolish", "bassShelfHz", 20, true, 400, true, false, ""},
    {"postPolish", "lowMidHz", 80, true, 800, true, false, ""},
    {"postPolish", "presenceHz", 1000, true, 8000, true, false, ""},
    {"postPolish", "airShelfHz", 4000, true, 18000, true, false, ""},
    {"postPolish", "harshPrimaryHz", 1000, true, 10000, true, false, ""},
    {"postPolish", "harshSecondaryHz", 4000, true, 18000, true, false, ""},
    {"postPolish", "stereoWideStartPercent", 0, false, inf, true, false, ""},
    {"postPolish", "stereoNarrowStartPercent", -inf, true, 0, false, false, ""},

    {"", "defaultDeliveryLra", 1, true, 50, true, false, "loudnorm LRA 1...50"},
    {"", "postEncodeTruePeakMaxTotalTrimDb", 0, true, 6, true, false, ""},
    {"", "postEncodeTruePeakMaxCorrectionPasses", 0, true, 8, true, true, ""},
};
// clang-format on

// True when every row of the record holds for the record's values.
template <typename Record>
bool withinLimits(const Record& record, std::string_view recordName) {
    // Scans the whole table and stops at the first row that does not hold. The caller learns only
    // that some row failed, not which one. A record name that matches no row passes, so the name
    // given here must be spelled exactly as in the table.
    for (const auto& limit : kLimits) {
        if (limit.record != recordName) continue;
        // number() returns integers as doubles too, so one comparison serves both kinds of field.
        const std::optional<double> value = record.number(limit.field);
        // A row whose field the record does not know counts as a failure instead of being skipped,
        // so a misspelt field name in the table shows up at once: every record of that kind is
        // refused.
        if (!value || !limit.contains(*value)) return false;
    }
    return true;
}

// Being noreturn, it lets the checks below read as plain guards: code after a failed check is
// never reached, so later checks may rely on earlier ones.
[[noreturn]] void fail(std::string_view message) {
    throw finishingPackError(std::string(message));
}

// Covers just the values handed in. The nested records check their own numbers, so the pack passes
// only its root doubles.
bool allFiniteNumbers(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// The span points at the table itself, which lives as long as the program, so callers may keep it.
std::span<const FinishingPackLimit> finishingPackLimits() {
    return kLimits;
}

// Each pad has its own range, and the high-rate pad must also be no smaller than the low-rate one.
// For example, 4096 for low and 2048 for high are both in range but fail together; equal pads
// pass.
void PremiumFIRSettings::validate() const {
    if (!withinLimits(*this, "fir") || highRatePad < lowRatePad) fail(finishing_pack_messages::fir);
}

// Checks the points first, then accuracy, window and scale, each with its own message, so the
// message thrown depends on this order.
void PremiumFirequalizerContour::validate() const {
    namespace m = finishing_pack_messages;
    if (points.size() < 2 || points.size() > 64) fail(m::contourPointCount);
    // Starting at 0 lets the first point pass the order check at any frequency the range check
    // allows, including 0 Hz.
    double previous = 0;
    for (const auto& point : points) {
        // The bounds are inclusive: gains of 12 and -12 dB pass and 12.5 fails; 0 Hz and 96000 Hz
        // pass. This runs before the order check, so NaN never gets into the comparison with the
        // previous point.
        if (!std::isfinite(point.frequencyHz) || !std::isfinite(point.gainDb) ||
            !(std::abs(point.gainDb) <= 12) || !(point.frequencyHz >= 0 && point.frequencyHz <= 96000))
            fail(m::contourInvalidPoints);
        // Only a step down fails. Frequencies 100, 100, 200 pass, while 100, 200, 150 fail at the
        // third point. Points are checked one at a time, so a step down is reported ahead of an
        // invalid value further along the list.
        if (!(point.frequencyHz >= previous)) fail(m::contourUnsorted);
        previous = point.frequencyHz;
    }
    // The only contour row in the table is the accuracy, which is why a failure here can carry the
    // accuracy message.
    if (!withinLimits(*this, "baseContour")) fail(m::contourAccuracy);
    // The window name must equal a supported entry exactly, and the scale below is matched in the
    // same way.
    if (std::find(kSupportedContourWindows.begin(), kSupportedContourWindows.end(), windowFunction) ==
        kSupportedContourWindows.end())
        fail(m::contourWindow);
    if (std::find(kSupportedContourScales.begin(), kSupportedContourScales.end(), scale) ==
        kSupportedContourScales.end())
        fail(m::contourScale);
}

// One message stands for every row of this record, whichever field is out of range.
void PremiumSourceStageSettings::validate() const {
    if (!withinLimits(*this, "sourceStage")) fail(finishing_pack_messages::sourceStage);
}

// Uses two messages: one for numbers that are not finite, one for finite numbers outside their
// limits. The finite check has to come first, or an infinite value could be reported as a limit
// failure.
void PremiumFinishingPresetSettings::validate() const {
    if (!allFinite()) fail(finishing_pack_messages::presetInvalid);
    // The ceiling and frequency ranges overlap, so the table alone would accept a frequency of
    // 12000 with a ceiling of 10000. The extra comparison refuses that pair; equal values pass.
    if (!withinLimits(*this, "finishingPreset") || !(highExciterCeil >= highExciterFreq))
        fail(finishing_pack_messages::presetLimits);
}

// Refuses non-finite numbers first, then ramps that do not rise and values outside the table, the
// last two under one message.
void PremiumMaterialAdaptationSettings::validate() const {
    if (!allFinite()) fail(finishing_pack_messages::adaptationInvalid);
    // Each ramp must end strictly above its start, so a ramp of zero width fails too: a start and
    // full value of 0.4 and 0.4 is refused, 0.4 and 0.5 is accepted. These relations between two
    // fields cannot be expressed as table rows, which bound one field each.
    const bool rampsRise = brightRatioFull > brightRatioStart && bassRatioFull > bassRatioStart &&
                           wideRatioFull > wideRatioStart &&
                           vocalRescueBrightnessHigh > vocalRescueBrightnessLow &&
                           vocalRescueLowEndFull > vocalRescueLowEndStart;
    if (!rampsRise || !withinLimits(*this, "materialAdaptation"))
        fail(finishing_pack_messages::adaptationLimits);
}

// Shared by all four corrective cuts, so the message does not tell which cut failed.
void PremiumDynamicCutSettings::validate() const {
    if (!withinLimits(*this, "dynamicCut")) fail(finishing_pack_messages::dynamicCut);
}

void PremiumCorrectiveSettings::validate() const {
    // Covers the plain numbers only; the cuts are checked in the loop at the end.
    if (!allFinite()) fail(finishing_pack_messages::correctiveInvalid);
    // Five detection ramps and four search ranges must each have a start strictly below their end.
    // A mud range of 200 to 200 Hz is refused, as is one with its ends swapped.
    const bool ordered =
        mudRatioStart < mudRatioFull && harshPresenceStart < harshPresenceFull &&
        harshBrightnessStart < harshBrightnessFull && deessSibilanceStart < deessSibilanceFull &&
        resonancePeakinessStart < resonancePeakinessFull && mudMinHz < mudMaxHz && harshMinHz < harshMaxHz &&
        deessMinHz < deessMaxHz && resonanceMinHz < resonanceMaxHz;
    if (!ordered || !withinLimits(*this, "corrective")) fail(finishing_pack_messages::correctiveLimits);
    // Runs after the record's own numbers, in table order, and the first bad cut throws. With both
    // mud and deess out of range, the exception therefore comes from mud.
    for (const auto& [key, member] : kPremiumCorrectiveCuts) (this->*member).validate();
}

// As with the preset, non-finite numbers get their own message before the limits are tried. That
// matters for the two stereo start values, whose rows are open on one side: above 0 for wide,
// below 0 for narrow, with 0 itself excluded from both.
void PremiumPostPolishSettings::validate() const {
    if (!allFinite()) fail(finishing_pack_messages::postPolishInvalid);
    if (!withinLimits(*this, "postPolish")) fail(finishing_pack_messages::postPolishLimits);
}

// Identity comes first, then the nested records in declaration order, then the root numbers. A
// pack with both a bad pad and a bad loudness range therefore reports the pad. Returning without
// an exception is the only sign of success.
void PremiumFinishingPack::validate() const {
    // The layout and id are settled before any value is looked at, so a pack of another layout is
    // reported as incompatible and not as having a bad number.
    if (schemaVersion != 1 || !allowedFinishingPackIDs().contains(packId) || enginePackVersion != packId)
        fail(finishing_pack_messages::incompatible);
    fir.validate();
    baseContour.validate();
    sourceStage.validate();
    finishingPreset.validate();
    materialAdaptation.validate();
    corrective.validate();
    postPolish.validate();
    // Root doubles without a row in the table, such as targetInputLufs, are checked here for being
    // finite and nothing more. The empty record name selects the root rows; there the number of
    // correction passes may be 0 to 8, both included.
    if (!allFiniteNumbers({targetInputLufs, defaultDeliveryTruePeakDbtp, defaultDeliveryLra,
                           postEncodeTruePeakToleranceDb, postEncodeTruePeakMaxStepDb,
                           postEncodeTruePeakMaxTotalTrimDb}) ||
        !withinLimits(*this, ""))
        fail(finishing_pack_messages::packInvalid);
}

}  // namespace zantoro
