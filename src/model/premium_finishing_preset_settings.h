/*
 * Holds one flat record of 65 doubles together with a table that pairs each JSON key with a
 * pointer to its member. Decoding, encoding, lookup by name and the finite check take their fields
 * from that table, while the defaulted comparison works on the members directly. A new field
 * therefore needs both a member and a table row at the same position; without the row it would
 * still count in comparisons but be absent from JSON and lookup. The array size is written by
 * hand: too many rows fail to compile, while too few leave empty rows at the end.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/json_fields.h"
#include "model/premium_record_fields.h"

namespace zantoro {

// The finishingPreset object of a finishing pack: the 65 base values of the finishing chain of one master
// version (input trim, two-band saturation and exciter, mid/side EQ and compressors, corrective cut
// depths and widths, limiter, pre-limit clipper and compressor). The order is the declaration order and
// deliberately not grouped by stage (limiterLimitDb stands before midBloomCutGain); the engine's working
// copy uses the same order. Units: Hz, dB, ms, ratios, and plain amplitudes where the name says threshold,
// output, drive or level.
struct PremiumFinishingPresetSettings {
    // The zero defaults are a starting state for fromJson to fill in, not a neutral chain. For a
    // field held as a plain amplitude, such as lowDrive, unity is 1, and 0 is not 0 dB.
    double inputTrim = 0;
    double lowSplitHz = 0;
    double lowDrive = 0;
    // Threshold and output are linear amplitudes, not dB: 0.5 here corresponds to 20 * log10(0.5),
    // about -6.02 dB.
    double lowSoftThreshold = 0;
    double lowSoftOutput = 0;
    double highSplitHz = 0;
    double highExciterAmount = 0;
    double highExciterDrive = 0;
    double highExciterBlend = 0;
    // A frequency in Hz although the name lacks the suffix that lowSplitHz and highSplitHz carry.
    // The JSON key is spelled the same way, so changing the string in the table would stop
    // existing packs from decoding.
    double highExciterFreq = 0;
    double highExciterCeil = 0;
    double highDrive = 0;
    double highSoftThreshold = 0;
    double highSoftOutput = 0;
    double lowMixWeight = 0;
    double highMixWeight = 0;
    // Also a linear amplitude, unlike the dB scale common for compressor thresholds: 0.125 stands
    // for about -18.06 dB, and a negative dB figure stored here would be in the wrong unit.
    double midCompThreshold = 0;
    double midCompRatio = 0;
    // Attack and release are in milliseconds without saying so in the name; the limiter's pair
    // further down spells out Ms.
    double midCompAttack = 0;
    double midCompRelease = 0;
    double midCompKnee = 0;
    double midCompMix = 0;
    // The bloom band is split up: its frequency and Q stand here, but its gain, midBloomCutGain,
    // comes much later, after limiterLimitDb. The presence band below keeps all three values
    // together. Moving the gain up would change the order of comparison and break the match with
    // the table.
    double midBloomFrequencyHz = 0;
    double midBloomQ = 0;
    double midPresenceFrequencyHz = 0;
    double midPresenceQ = 0;
    double midPresenceGain = 0;
    double sideHighpassHz = 0;
    double sideAirFrequencyHz = 0;
    double sideAirQ = 0;
    double sideAirGain = 0;
    double sidePresenceFrequencyHz = 0;
    double sidePresenceQ = 0;
    double sidePresenceGain = 0;
    // These six values repeat the layout of the midComp group but are stored separately, so a
    // change to one compressor's numbers does not carry over to the other.
    double sideCompThreshold = 0;
    double sideCompRatio = 0;
    double sideCompAttack = 0;
    double sideCompRelease = 0;
    double sideCompKnee = 0;
    double sideCompMix = 0;
    // A plain amplitude, so 1 is unity and the default of 0 means no level at all.
    double sideLevel = 0;
    // The four corrective bands each store a cut depth in dB followed by a Q. No frequency is
    // stored beside them, unlike the bloom, presence and air bands above.
    double correctiveMudMaxCutDb = 0;
    double correctiveMudQ = 0;
    double correctiveHarshMaxCutDb = 0;
    double correctiveHarshQ = 0;
    double correctiveDeessMaxCutDb = 0;
    double correctiveDeessQ = 0;
    double correctiveResonanceMaxCutDb = 0;
    double correctiveResonanceQ = 0;
    // In dB, whereas the clipper's threshold and output below are linear. Comparing them needs a
    // conversion: -1 dB is 10^(-1/20), about 0.891 as an amplitude.
    double limiterLimitDb = 0;
    double midBloomCutGain = 0;
    double limiterAttackMs = 0;
    double limiterReleaseMs = 0;
    // The Db suffix decides the unit here, so 0 means unity gain, and 6 dB is a factor of about
    // 1.995. The other drives in this record are plain amplitudes.
    double preLimiterClipDriveDb = 0;
    double preLimiterClipThreshold = 0;
    double preLimiterClipOutput = 0;
    // From here on the prefix is preLimit, while the clipper above uses preLimiter. Lookup and
    // JSON keys go by the exact name, so the two prefixes cannot be swapped.
    double preLimitExclusionHz = 0;
    double preLimitDetectorHighpassHz = 0;
    double preLimitCompThreshold = 0;
    double preLimitCompRatio = 0;
    double preLimitCompAttack = 0;
    double preLimitCompRelease = 0;
    double preLimitCompKnee = 0;
    double preLimitCompMix = 0;
    // Last in both the member list and the table; a field appended after it needs its row at the
    // end and a larger array size.
    double preLimitLowBypassTrimDb = 0;

    // Every field compared in declaration order as IEEE doubles (0 equals -0, NaN equals nothing).
    bool operator==(const PremiumFinishingPresetSettings&) const = default;

    // Every key required; a missing key, a null or a non-number fails with a decoding error.
    static PremiumFinishingPresetSettings fromJson(const nlohmann::json& value,
                                                   std::string_view codingPath = {});
    // All 65 keys in declaration order.
    OrderedJson toJson() const;

    // The value of the field with that name, or no value.
    std::optional<double> number(std::string_view key) const;
    // Looks at finiteness alone: a record left at its zero defaults passes, so a true result says
    // nothing about whether the values lie within limits.
    bool allFinite() const;
    // Throws "...contains invalid values." or "...is outside supported limits."
    void validate() const;
};

// The 65 fields in declaration order.
inline constexpr std::array<PremiumNumberField<PremiumFinishingPresetSettings>, 65>
    kPremiumFinishingPresetFields{{
        {"inputTrim", &PremiumFinishingPresetSettings::inputTrim},
        {"lowSplitHz", &PremiumFinishingPresetSettings::lowSplitHz},
        {"lowDrive", &PremiumFinishingPresetSettings::lowDrive},
        {"lowSoftThreshold", &PremiumFinishingPresetSettings::lowSoftThreshold},
        {"lowSoftOutput", &PremiumFinishingPresetSettings::lowSoftOutput},
        {"highSplitHz", &PremiumFinishingPresetSettings::highSplitHz},
        {"highExciterAmount", &PremiumFinishingPresetSettings::highExciterAmount},
        {"highExciterDrive", &PremiumFinishingPresetSettings::highExciterDrive},
        {"highExciterBlend", &PremiumFinishingPresetSettings::highExciterBlend},
        {"highExciterFreq", &PremiumFinishingPresetSettings::highExciterFreq},
        {"highExciterCeil", &PremiumFinishingPresetSettings::highExciterCeil},
        {"highDrive", &PremiumFinishingPresetSettings::highDrive},
        {"highSoftThreshold", &PremiumFinishingPresetSettings::highSoftThreshold},
        {"highSoftOutput", &PremiumFinishingPresetSettings::highSoftOutput},
        {"lowMixWeight", &PremiumFinishingPresetSettings::lowMixWeight},
        {"highMixWeight", &PremiumFinishingPresetSettings::highMixWeight},
        {"midCompThreshold", &PremiumFinishingPresetSettings::midCompThreshold},
        {"midCompRatio", &PremiumFinishingPresetSettings::midCompRatio},
        {"midCompAttack", &PremiumFinishingPresetSettings::midCompAttack},
        {"midCompRelease", &PremiumFinishingPresetSettings::midCompRelease},
        {"midCompKnee", &PremiumFinishingPresetSettings::midCompKnee},
        {"midCompMix", &PremiumFinishingPresetSettings::midCompMix},
        {"midBloomFrequencyHz", &PremiumFinishingPresetSettings::midBloomFrequencyHz},
        {"midBloomQ", &PremiumFinishingPresetSettings::midBloomQ},
        {"midPresenceFrequencyHz", &PremiumFinishingPresetSettings::midPresenceFrequencyHz},
        {"midPresenceQ", &PremiumFinishingPresetSettings::midPresenceQ},
        {"midPresenceGain", &PremiumFinishingPresetSettings::midPresenceGain},
        {"sideHighpassHz", &PremiumFinishingPresetSettings::sideHighpassHz},
        {"sideAirFrequencyHz", &PremiumFinishingPresetSettings::sideAirFrequencyHz},
        {"sideAirQ", &PremiumFinishingPresetSettings::sideAirQ},
        {"sideAirGain", &PremiumFinishingPresetSettings::sideAirGain},
        {"sidePresenceFrequencyHz", &PremiumFinishingPresetSettings::sidePresenceFrequencyHz},
        {"sidePresenceQ", &PremiumFinishingPresetSettings::sidePresenceQ},
        {"sidePresenceGain", &PremiumFinishingPresetSettings::sidePresenceGain},
        {"sideCompThreshold", &PremiumFinishingPresetSettings::sideCompThreshold},
        {"sideCompRatio", &PremiumFinishingPresetSettings::sideCompRatio},
        {"sideCompAttack", &PremiumFinishingPresetSettings::sideCompAttack},
        {"sideCompRelease", &PremiumFinishingPresetSettings::sideCompRelease},
        {"sideCompKnee", &PremiumFinishingPresetSettings::sideCompKnee},
        {"sideCompMix", &PremiumFinishingPresetSettings::sideCompMix},
        {"sideLevel", &PremiumFinishingPresetSettings::sideLevel},
        {"correctiveMudMaxCutDb", &PremiumFinishingPresetSettings::correctiveMudMaxCutDb},
        {"correctiveMudQ", &PremiumFinishingPresetSettings::correctiveMudQ},
        {"correctiveHarshMaxCutDb", &PremiumFinishingPresetSettings::correctiveHarshMaxCutDb},
        {"correctiveHarshQ", &PremiumFinishingPresetSettings::correctiveHarshQ},
        {"correctiveDeessMaxCutDb", &PremiumFinishingPresetSettings::correctiveDeessMaxCutDb},
        {"correctiveDeessQ", &PremiumFinishingPresetSettings::correctiveDeessQ},
        {"correctiveResonanceMaxCutDb", &PremiumFinishingPresetSettings::correctiveResonanceMaxCutDb},
        {"correctiveResonanceQ", &PremiumFinishingPresetSettings::correctiveResonanceQ},
        {"limiterLimitDb", &PremiumFinishingPresetSettings::limiterLimitDb},
        {"midBloomCutGain", &PremiumFinishingPresetSettings::midBloomCutGain},
        {"limiterAttackMs", &PremiumFinishingPresetSettings::limiterAttackMs},
        {"limiterReleaseMs", &PremiumFinishingPresetSettings::limiterReleaseMs},
        {"preLimiterClipDriveDb", &PremiumFinishingPresetSettings::preLimiterClipDriveDb},
        {"preLimiterClipThreshold", &PremiumFinishingPresetSettings::preLimiterClipThreshold},
        {"preLimiterClipOutput", &PremiumFinishingPresetSettings::preLimiterClipOutput},
        {"preLimitExclusionHz", &PremiumFinishingPresetSettings::preLimitExclusionHz},
        {"preLimitDetectorHighpassHz", &PremiumFinishingPresetSettings::preLimitDetectorHighpassHz},
        {"preLimitCompThreshold", &PremiumFinishingPresetSettings::preLimitCompThreshold},
        {"preLimitCompRatio", &PremiumFinishingPresetSettings::preLimitCompRatio},
        {"preLimitCompAttack", &PremiumFinishingPresetSettings::preLimitCompAttack},
        {"preLimitCompRelease", &PremiumFinishingPresetSettings::preLimitCompRelease},
        {"preLimitCompKnee", &PremiumFinishingPresetSettings::preLimitCompKnee},
        {"preLimitCompMix", &PremiumFinishingPresetSettings::preLimitCompMix},
        {"preLimitLowBypassTrimDb", &PremiumFinishingPresetSettings::preLimitLowBypassTrimDb},
    }};

}  // namespace zantoro
