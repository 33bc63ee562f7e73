/*
 * Turns a pack's finishing settings into the preset that one render works on. The result is
 * returned by value, so later adjustments to it leave the pack untouched. Values are carried over
 * unchanged and unchecked except the limiter ceiling, which changes from decibels to linear
 * amplitude.
 */
#include "engine/graph/finishing_preset.h"

#include <cmath>

#include "model/premium_finishing_pack.h"

namespace zantoro {

FinishingPreset workingFinishingPreset(const PremiumFinishingPack& pack) {
    const PremiumFinishingPresetSettings& s = pack.finishingPreset;
    FinishingPreset p;
    // Each field is assigned by name, so the order of the lines does not matter, but a field added
    // to both structs needs its own line here. Without one it would silently keep its default from
    // FinishingPreset, such as 0 for a mix or 1 for a ratio.
    p.inputTrim = s.inputTrim;
    p.lowSplitHz = s.lowSplitHz;
    p.lowDrive = s.lowDrive;
    p.lowSoftThreshold = s.lowSoftThreshold;
    p.lowSoftOutput = s.lowSoftOutput;
    p.highSplitHz = s.highSplitHz;
    p.highExciterAmount = s.highExciterAmount;
    p.highExciterDrive = s.highExciterDrive;
    p.highExciterBlend = s.highExciterBlend;
    p.highExciterFreq = s.highExciterFreq;
    p.highExciterCeil = s.highExciterCeil;
    p.highDrive = s.highDrive;
    p.highSoftThreshold = s.highSoftThreshold;
    p.highSoftOutput = s.highSoftOutput;
    p.lowMixWeight = s.lowMixWeight;
    p.highMixWeight = s.highMixWeight;
    p.midCompThreshold = s.midCompThreshold;
    p.midCompRatio = s.midCompRatio;
    p.midCompAttack = s.midCompAttack;
    p.midCompRelease = s.midCompRelease;
    p.midCompKnee = s.midCompKnee;
    p.midCompMix = s.midCompMix;
    p.midBloomFrequencyHz = s.midBloomFrequencyHz;
    p.midBloomQ = s.midBloomQ;
    p.midPresenceFrequencyHz = s.midPresenceFrequencyHz;
    p.midPresenceQ = s.midPresenceQ;
    p.midPresenceGain = s.midPresenceGain;
    p.sideHighpassHz = s.sideHighpassHz;
    p.sideAirFrequencyHz = s.sideAirFrequencyHz;
    p.sideAirQ = s.sideAirQ;
    p.sideAirGain = s.sideAirGain;
    p.sidePresenceFrequencyHz = s.sidePresenceFrequencyHz;
    p.sidePresenceQ = s.sidePresenceQ;
    p.sidePresenceGain = s.sidePresenceGain;
    p.sideCompThreshold = s.sideCompThreshold;
    p.sideCompRatio = s.sideCompRatio;
    p.sideCompAttack = s.sideCompAttack;
    p.sideCompRelease = s.sideCompRelease;
    p.sideCompKnee = s.sideCompKnee;
    p.sideCompMix = s.sideCompMix;
    p.sideLevel = s.sideLevel;
    p.correctiveMudMaxCutDb = s.correctiveMudMaxCutDb;
    p.correctiveMudQ = s.correctiveMudQ;
    p.correctiveHarshMaxCutDb = s.correctiveHarshMaxCutDb;
    p.correctiveHarshQ = s.correctiveHarshQ;
    p.correctiveDeessMaxCutDb = s.correctiveDeessMaxCutDb;
    p.correctiveDeessQ = s.correctiveDeessQ;
    p.correctiveResonanceMaxCutDb = s.correctiveResonanceMaxCutDb;
    p.correctiveResonanceQ = s.correctiveResonanceQ;
    // Amplitude decibels to linear: 0 dB gives 1, -1 dB gives about 0.891 and -6 dB about 0.501. A
    // ceiling above 0 dB gives more than 1, which is outside the limiterLimit range and is not
    // held back here.
    p.limiterLimit = std::pow(10.0, s.limiterLimitDb / 20.0);
    p.midBloomCutGain = s.midBloomCutGain;
    p.limiterAttackMs = s.limiterAttackMs;
    p.limiterReleaseMs = s.limiterReleaseMs;
    // Names ending in Db keep their decibel values, here as in preLimitLowBypassTrimDb and the
    // corrective cuts; a reader of the preset has to convert them where a linear factor is needed.
    p.preLimiterClipDriveDb = s.preLimiterClipDriveDb;
    p.preLimiterClipThreshold = s.preLimiterClipThreshold;
    p.preLimiterClipOutput = s.preLimiterClipOutput;
    p.preLimitExclusionHz = s.preLimitExclusionHz;
    p.preLimitDetectorHighpassHz = s.preLimitDetectorHighpassHz;
    p.preLimitCompThreshold = s.preLimitCompThreshold;
    p.preLimitCompRatio = s.preLimitCompRatio;
    p.preLimitCompAttack = s.preLimitCompAttack;
    p.preLimitCompRelease = s.preLimitCompRelease;
    p.preLimitCompKnee = s.preLimitCompKnee;
    p.preLimitCompMix = s.preLimitCompMix;
    p.preLimitLowBypassTrimDb = s.preLimitLowBypassTrimDb;
    return p;
}

}  // namespace zantoro
