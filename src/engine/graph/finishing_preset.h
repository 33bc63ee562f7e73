#pragma once

namespace zantoro {

// The engine's working copy of a pack's finishing preset: the same 65 values in the same order, except
// limiterLimit, a linear amplitude in place of the pack's limiterLimitDb. Material adaptation and the
// source guardrails change a copy of it per render; the chain builders read it.
struct FinishingPreset {
    double inputTrim = 1;
    double lowSplitHz = 0;
    double lowDrive = 1;
    double lowSoftThreshold = 1;
    double lowSoftOutput = 1;
    double highSplitHz = 0;
    double highExciterAmount = 0;
    double highExciterDrive = 0;
    double highExciterBlend = 0;
    double highExciterFreq = 0;
    double highExciterCeil = 0;
    double highDrive = 1;
    double highSoftThreshold = 1;
    double highSoftOutput = 1;
    double lowMixWeight = 0;
    double highMixWeight = 0;
    double midCompThreshold = 0;
    double midCompRatio = 1;
    double midCompAttack = 0;
    double midCompRelease = 0;
    double midCompKnee = 0;
    double midCompMix = 0;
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
    double sideCompThreshold = 0;
    double sideCompRatio = 1;
    double sideCompAttack = 0;
    double sideCompRelease = 0;
    double sideCompKnee = 0;
    double sideCompMix = 0;
    double sideLevel = 1;
    double correctiveMudMaxCutDb = 0;
    double correctiveMudQ = 0;
    double correctiveHarshMaxCutDb = 0;
    double correctiveHarshQ = 0;
    double correctiveDeessMaxCutDb = 0;
    double correctiveDeessQ = 0;
    double correctiveResonanceMaxCutDb = 0;
    double correctiveResonanceQ = 0;
    double limiterLimit = 1;  // linear
    double midBloomCutGain = 0;
    double limiterAttackMs = 0;
    double limiterReleaseMs = 0;
    double preLimiterClipDriveDb = 0;
    double preLimiterClipThreshold = 1;
    double preLimiterClipOutput = 1;
    double preLimitExclusionHz = 0;
    double preLimitDetectorHighpassHz = 0;
    double preLimitCompThreshold = 0;
    double preLimitCompRatio = 1;
    double preLimitCompAttack = 0;
    double preLimitCompRelease = 0;
    double preLimitCompKnee = 0;
    double preLimitCompMix = 0;
    double preLimitLowBypassTrimDb = 0;

    bool operator==(const FinishingPreset&) const = default;
};

struct PremiumFinishingPack;

// The base working preset of a render: the pack's 65 values, the limiter ceiling as 10^(dB/20).
FinishingPreset workingFinishingPreset(const PremiumFinishingPack& pack);

}  // namespace zantoro
