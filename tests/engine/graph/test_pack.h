/*
 * Builds a finishing pack from fixed literals, so tests can state the expected graph text outright
 * without loading a pack file. Expected strings contain several of these numbers, so changing one
 * here can break tests elsewhere. Each call returns a new pack by value, which a test can push to
 * an edge case without affecting the others.
 */
#pragma once

#include "model/premium_finishing_pack.h"

namespace zantoro::test {

// A small, valid-looking pack whose values make the graph texts easy to read in the tests.
inline PremiumFinishingPack graphTestPack() {
    PremiumFinishingPack pack;
    pack.schemaVersion = 1;
    pack.packId = "mac-open-v1";
    pack.enginePackVersion = "mac-open-v1";
    pack.targetInputLufs = -18;
    pack.fir = {1024, 2048};
    pack.baseContour.points = {{30, 1.5}, {120, 0.5}, {10000, -1.0}, {30000, 0.8}};
    pack.baseContour.accuracy = 5;
    pack.baseContour.windowFunction = "hann";
    pack.baseContour.fixed = false;
    pack.baseContour.zeroPhase = true;
    pack.baseContour.scale = "linlog";
    pack.baseContour.fft2 = true;

    // This and the later `m`, `c` and `pp` must be references: with plain `auto` the assignments
    // would fill a copy and be lost.
    auto& st = pack.sourceStage;
    st.highpassHz = 25;
    st.highpassPasses = 2;
    st.maxAutoHeadroomDb = 6;
    st.clippedPeakDbfs = -0.1;
    st.clippedSampleFraction = 0.001;
    st.flatPeakRunCount = 3.5;
    st.smashedCrestFactorDb = 8;
    st.smashedPeakDbfs = -1;
    st.lowEndSideRatio = 0.3;
    st.clippedPreTrimDb = -3;
    st.smashedPreTrimDb = -1.5;
    // These four appear in the declip filter as w=55:o=75:a=8:t=10. They lie inside the limits the
    // graph builder applies, so they pass through unchanged, and 55 is longer than the short
    // window of 20, so the switch between them can be seen.
    st.declipWindow = 55;
    st.declipOverlap = 75;
    st.declipArtifact = 8;
    st.declipThreshold = 10;
    // Written into the narrowing graph as highpass=f=120.0 on the side signal.
    st.lowEndSideHighpassHz = 120;

    auto& m = pack.materialAdaptation;
    // In each pair of start and full values here and in the corrective block, the start is the
    // lower one, as in 0.2 to 0.4. Keep that order, so that the span between them stays above
    // zero.
    m.brightRatioStart = 0.2;
    m.brightRatioFull = 0.4;
    m.bassRatioStart = 0.3;
    m.bassRatioFull = 0.6;
    m.wideRatioStart = 0.2;
    m.wideRatioFull = 0.4;
    m.vocalRescueBrightnessLow = 0.05;
    m.vocalRescueBrightnessHigh = 0.15;
    m.vocalRescueLowEndStart = 0.3;
    m.vocalRescueLowEndFull = 0.5;
    m.highTameScale = 0.5;
    m.sideAirTameScale = 0.5;
    m.bassDriveTameScale = 0.4;
    m.sideWidthClampScale = 0.5;
    m.vocalPresenceBoostDb = 1.5;
    m.vocalMidCompMixBoost = 0.2;
    m.vocalMidCompMixMax = 0.8;
    m.lossyExciterScale = 0.6;
    m.lossySideScale = 0.7;
    m.lossyWidthScale = 0.5;
    m.damagedDriveScale = 0.8;
    m.damagedClipDriveTrimDb = 2.5;
    m.damagedDeliveryTruePeakDbtp = -1.5;

    auto& c = pack.corrective;
    c.mudRatioStart = 0.1;
    c.mudRatioFull = 0.3;
    c.lowMidMudScale = 0.5;
    c.harshPresenceStart = 0.1;
    c.harshPresenceFull = 0.3;
    c.harshBrightnessStart = 0.2;
    c.harshBrightnessFull = 0.4;
    c.harshBrightnessScale = 0.5;
    c.deessSibilanceStart = 0.05;
    c.deessSibilanceFull = 0.15;
    c.deessHarshScale = 0.6;
    c.resonancePeakinessStart = 4;
    c.resonancePeakinessFull = 12;
    c.resonanceDeessDodgeScale = 1.2;
    // Each minimum lies below its maximum. The bands may overlap: 2200 to 9000 for resonance
    // covers both the harsh band, 2500 to 4500, and the de-esser's, 5500 to 9000.
    c.mudMinHz = 200;
    c.mudMaxHz = 260;
    c.harshMinHz = 2500;
    c.harshMaxHz = 4500;
    c.deessMinHz = 5500;
    c.deessMaxHz = 9000;
    c.resonanceMinHz = 2200;
    c.resonanceMaxHz = 9000;
    // Filled by position, as are the three below, so reordering the members of the type would move
    // these numbers to other members without an error.
    c.mud = {20, 180, 2};
    c.harsh = {10, 120, 2.5};
    c.deess = {3, 60, 3};
    c.resonance = {15, 150, 2};

    auto& pp = pack.postPolish;
    pp.baselineStereoWidth = 7;
    pp.baselineLowMidCleanup = 0.05;
    pp.baselinePresence = 0.05;
    pp.baselineAir = 0.05;
    pp.baselineHarshness = 0.08;
    pp.bassShelfHz = 90;
    pp.bassShelfQ = 0.7;
    pp.lowMidHz = 320;
    pp.lowMidQ = 1.1;
    pp.presenceHz = 3200;
    pp.presenceQ = 0.9;
    pp.airShelfHz = 11000;
    pp.airShelfQ = 0.6;
    pp.harshPrimaryHz = 3800;
    pp.harshPrimaryQ = 1.4;
    pp.harshPrimaryGainScale = -1.2;
    pp.harshSecondaryHz = 7500;
    pp.harshSecondaryQ = 0.7;
    pp.harshSecondaryGainScale = -0.6;
    pp.stereoNarrowStartPercent = -20;
    pp.stereoWideStartPercent = 20;
    // The stereo values fit together: 0.004 times 20 percent is 0.08, which taken from a centre of
    // 1 gives 1.08 and 0.92, the wide and narrow bases. Changing one of them alone would break
    // that match.
    pp.stereoCenterSlope = 0.004;
    pp.stereoWideBase = 1.08;
    pp.stereoWideExtra = 0.3;
    pp.stereoNarrowBase = 0.92;
    pp.stereoNarrowExtra = 0.5;

    pack.defaultDeliveryTruePeakDbtp = -1;
    pack.defaultDeliveryLra = 9;
    pack.postEncodeTruePeakToleranceDb = 0.05;
    // Three passes of at most 0.5 dB make 1.5 dB, exactly the total allowed below, so with these
    // values neither limit takes effect before the other.
    pack.postEncodeTruePeakMaxCorrectionPasses = 3;
    pack.postEncodeTruePeakMaxStepDb = 0.5;
    pack.postEncodeTruePeakMaxTotalTrimDb = 1.5;
    return pack;
}

}  // namespace zantoro::test
