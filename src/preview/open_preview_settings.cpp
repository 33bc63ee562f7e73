/*
 * Turns mastering options into the numbers the realtime preview runs on: gains, envelope settings
 * and filter stages. differences() first reduces the options to finite distances from a baseline,
 * or from neutral when there is none, and buildPreviewSettings() maps these to clamped gains, a
 * clipper, a limiter and two envelopes. The source's peak and RMS help decide how far the clipper
 * is driven. Smoothing factors and filter designs depend on the sample rate, so settings and
 * stages have to be made for the same rate.
 */
#include "preview/open_preview_settings.h"

#include <algorithm>
#include <cmath>

#include "model/true_peak.h"
#include "preview/natural_ambience_profile.h"
#include "preview/open_preview_math.h"

namespace zantoro {

std::optional<OpenPreviewEnvelopeCurve> openPreviewEnvelopeCurveFromRawValue(int raw) {
    switch (raw) {
        case 0:
            return OpenPreviewEnvelopeCurve::none;
        case -2:
            return OpenPreviewEnvelopeCurve::dynamicsStrong;
        case -1:
            return OpenPreviewEnvelopeCurve::dynamicsGentle;
        case -3:
            return OpenPreviewEnvelopeCurve::strengthCompand;
        default:
            return std::nullopt;
    }
}

namespace {

// The argument order matters: a NaN value comes out as lo, whereas std::max(value, lo) would pass
// it on.
double clampRange(double value, double lo, double hi) {
    return std::min(hi, std::max(lo, value));
}

double dbToGain(double db) {
    return std::pow(10.0, db / 20.0);
}

// Options are stored unclamped; a NaN or infinite difference would poison every coefficient for good
// (the glide would carry it into the filters), so it counts as no difference.
double finiteDifference(double value) {
    return std::isfinite(value) ? value : 0.0;
}

struct OptionDifferences {
    double loudness, stereoWidth, bassWeight, lowMidCleanup, bassTightness, toneTilt, warmth, air, presence,
        harshnessControl, vocalFocus, masteringStrength;
    int style;
};

int dynamicsIndex(DynamicsStyle style) {
    return static_cast<int>(style);
}

// Without a baseline only loudness and the dynamics style are measured from the defaults; the
// other options count from 0, as their neutral setting.
OptionDifferences differences(const MasteringOptions& o, const std::optional<MasteringOptions>& baseline) {
    const MasteringOptions& defaults = MasteringOptions::defaultOptions();
    OptionDifferences d{};
    if (baseline) {
        const MasteringOptions& b = *baseline;
        d.loudness = o.loudness - b.loudness;
        d.stereoWidth = o.stereoWidth - b.stereoWidth;
        d.bassWeight = o.bassWeight - b.bassWeight;
        d.lowMidCleanup = o.lowMidCleanup - b.lowMidCleanup;
        d.bassTightness = o.bassTightness - b.bassTightness;
        d.toneTilt = o.toneTilt - b.toneTilt;
        d.warmth = o.warmth - b.warmth;
        d.air = o.air - b.air;
        d.presence = o.presence - b.presence;
        d.harshnessControl = o.harshnessControl - b.harshnessControl;
        d.vocalFocus = o.vocalFocus - b.vocalFocus;
        d.masteringStrength = o.masteringStrength - b.masteringStrength;
        d.style = dynamicsIndex(o.dynamics) - dynamicsIndex(b.dynamics);
    } else {
        d.loudness = o.loudness - defaults.loudness;
        d.stereoWidth = o.stereoWidth;
        d.bassWeight = o.bassWeight;
        d.lowMidCleanup = o.lowMidCleanup;
        d.bassTightness = o.bassTightness;
        d.toneTilt = o.toneTilt;
        d.warmth = o.warmth;
        d.air = o.air;
        d.presence = o.presence;
        d.harshnessControl = o.harshnessControl;
        d.vocalFocus = o.vocalFocus;
        d.masteringStrength = o.masteringStrength;
        d.style = dynamicsIndex(o.dynamics) - dynamicsIndex(defaults.dynamics);
    }
    for (double* v :
         {&d.loudness, &d.stereoWidth, &d.bassWeight, &d.lowMidCleanup, &d.bassTightness, &d.toneTilt,
          &d.warmth, &d.air, &d.presence, &d.harshnessControl, &d.vocalFocus, &d.masteringStrength}) {
        *v = finiteDifference(*v);
    }
    return d;
}

// Times are held in seconds so that a row doesn't depend on the sample rate; envelopeFromRow()
// makes the smoothing factors, and 0.02 s at 48000 Hz gives exp(-1 / 960) = 0.99896.
struct EnvelopeRow {
    OpenPreviewEnvelopeCurve curve;
    OpenPreviewDetector detector;
    double thresholdDb, ratio, kneeDb, attackSeconds, releaseSeconds, mix, makeup;
};

OpenPreviewEnvelopeSettings envelopeFromRow(const EnvelopeRow& row, double fs) {
    OpenPreviewEnvelopeSettings e;
    e.curve = row.curve;
    e.compandAmount = 0.0f;
    e.detector = row.detector;
    e.thresholdDb = static_cast<float>(row.thresholdDb);
    e.ratio = static_cast<float>(row.ratio);
    e.kneeDb = static_cast<float>(row.kneeDb);
    e.attackCoefficient = static_cast<float>(previewCoefficient(row.attackSeconds, fs));
    e.releaseCoefficient = static_cast<float>(previewCoefficient(row.releaseSeconds, fs));
    e.mix = static_cast<float>(row.mix);
    e.makeupGain = static_cast<float>(row.makeup);
    return e;
}

using C = OpenPreviewEnvelopeCurve;
using D = OpenPreviewDetector;

// The numbers are positional: threshold, ratio, knee, attack, release, mix, makeup. Reordering the
// double fields of EnvelopeRow would shift them without a compile error.
constexpr EnvelopeRow kGentlePreset{C::dynamicsGentle, D::peakMaximum, 0, 1, 0, 0.05, 0.28, 1, 1};
constexpr EnvelopeRow kNeutralRow{C::none, D::peakMaximum, 0, 1, 0, 0.02, 0.12, 0, 1};
constexpr EnvelopeRow kPunchierRow{C::none, D::peakMaximum, -19.1721, 1.75, 2.8, 0.012, 0.14, 0.34, 1.05};
constexpr EnvelopeRow kDenserRow{C::none, D::rmsAverage, -21.1103, 2.2, 2.4, 0.008, 0.125, 0.46, 1.08};

// Time constant behind a stored smoothing factor, when there is one.
std::optional<double> secondsFromCoefficient(float coefficient, double fs) {
    // Factors outside 0 to 1, or at either end, have no positive finite time. Inside that range
    // this undoes previewCoefficient(): 0.99896 at 48000 Hz gives back about 0.02 s.
    if (coefficient > 0.0f && coefficient < 1.0f) {
        return -1.0 / (std::log(static_cast<double>(coefficient)) * std::max(1.0, fs));
    }
    return std::nullopt;
}

// Strengthens a style's envelope when the loudness rises by more than about 1.4; up to there the
// base comes back untouched.
OpenPreviewEnvelopeSettings applyLoudnessPush(const OpenPreviewEnvelopeSettings& base,
                                              double loudnessDifference, int n, double fs) {
    const double w = std::max(0.0, loudnessDifference);
    if (!(w - 1.4 > 0.0001)) return base;
    // A rise of 2.4 gives 0.4608, and one style step adds 0.064, so P = 0.5248. The cap of 0.55 is
    // reached at a rise of about 2.6 without a style step.
    double P = 0.6 * 0.8 * 0.96 * (w - 1.4);
    if (n >= 0) P += 0.08 * 0.8 * n;
    P = clampRange(P, 0.0, 0.55);

    // Over P = 0 to 0.55 the threshold goes from -17.5 to about -21.1 dB, the ratio from 1 to 1.30
    // and the attack from 24 to 19 ms.
    const double threshold = -17.5 - 6.5 * P;
    const double ratio = 1.0 + 0.55 * P;
    const double knee = 1.4 + 2.6 * P;
    const double attack = 0.024 - 0.009 * P;
    const double release = 0.16 + 0.03 * (1.0 - P);
    const double mix = clampRange(0.08 + 0.28 * P, 0.0, 0.42);
    const double makeup = 1.0 + 0.06 * P;

    OpenPreviewEnvelopeSettings e;
    e.curve = OpenPreviewEnvelopeCurve::none;
    e.compandAmount = 0.0f;
    // A base with its own curve carries threshold 0 and ratio 1, so there is nothing to merge: the
    // push replaces the whole envelope, curve included.
    if (base.curve != OpenPreviewEnvelopeCurve::none) {
        e.detector = OpenPreviewDetector::peakMaximum;
        e.thresholdDb = static_cast<float>(threshold);
        e.ratio = static_cast<float>(ratio);
        e.kneeDb = static_cast<float>(knee);
        e.attackCoefficient = static_cast<float>(previewCoefficient(attack, fs));
        e.releaseCoefficient = static_cast<float>(previewCoefficient(release, fs));
        e.mix = static_cast<float>(mix);
        e.makeupGain = static_cast<float>(makeup);
        return e;
    }
    e.detector = base.detector;
    // The stronger of the two wins field by field. With P = 0.5248 a base at -19.17 dB and ratio
    // 1.75 ends at -20.91 dB and keeps 1.75. A base threshold of 0 or more counts as unset.
    e.thresholdDb = static_cast<float>(base.thresholdDb < 0.0f ? std::min<double>(base.thresholdDb, threshold)
                                                               : threshold);
    e.ratio = static_cast<float>(std::max<double>(base.ratio, ratio));
    e.kneeDb = static_cast<float>(std::max<double>(base.kneeDb, knee));
    e.mix = static_cast<float>(std::max<double>(base.mix, mix));
    e.makeupGain = static_cast<float>(std::max<double>(base.makeupGain, makeup));

    // The base stores only smoothing factors, so they are turned back into times to compare them
    // in seconds.
    const std::optional<double> baseAttack = secondsFromCoefficient(base.attackCoefficient, fs);
    const double attackTime = baseAttack ? std::min(*baseAttack, attack) : std::min(0.02, attack);
    const std::optional<double> baseRelease = secondsFromCoefficient(base.releaseCoefficient, fs);
    // The push's release lies between 0.1735 and 0.19 s, so a base of 0.16 s or shorter ends at
    // 0.16 s: 0.14 s is lengthened, not kept.
    const double releaseTime =
        (baseRelease && *baseRelease > 0.16) ? std::min(*baseRelease, release) : std::min(0.16, release);
    e.attackCoefficient = static_cast<float>(previewCoefficient(attackTime, fs));
    e.releaseCoefficient = static_cast<float>(previewCoefficient(releaseTime, fs));
    return e;
}

}  // namespace

OpenPreviewEnvelopeSettings dynamicsEnvelopePreset(int index, double sampleRate) {
    switch (std::clamp(index, 0, 3)) {
        case 0:
            return envelopeFromRow(kGentlePreset, sampleRate);
        case 1:
            return envelopeFromRow(kNeutralRow, sampleRate);
        case 2:
            return envelopeFromRow(kPunchierRow, sampleRate);
        default:
            return envelopeFromRow(kDenserRow, sampleRate);
    }
}

// Picks by signed distance from the baseline's style: negative steps select a curve, positive ones
// a lower threshold with a higher ratio and mix. Two or more steps down share one row, as do three
// or more up.
OpenPreviewEnvelopeSettings dynamicsEnvelopeForStyleDifference(int n, double sampleRate) {
    if (n <= -2)
        return envelopeFromRow({C::dynamicsStrong, D::peakMaximum, 0, 1, 0, 0.05, 0.28, 1, 1}, sampleRate);
    if (n == -1)
        return envelopeFromRow({C::dynamicsGentle, D::peakMaximum, 0, 1, 0, 0.06, 0.24, 1, 1}, sampleRate);
    if (n == 0) return envelopeFromRow(kNeutralRow, sampleRate);
    if (n == 1) return envelopeFromRow(kPunchierRow, sampleRate);
    if (n == 2) return envelopeFromRow(kDenserRow, sampleRate);
    return envelopeFromRow({C::none, D::rmsAverage, -22.3835, 2.55, 2.6, 0.006, 0.11, 0.58, 1.105},
                           sampleRate);
}

OpenPreviewEnvelopeSettings makeDynamicsEnvelopeSettings(
    const MasteringOptions& options, const std::optional<MasteringOptions>& baselineOptions,
    double sampleRate) {
    const OptionDifferences d = differences(options, baselineOptions);
    const OpenPreviewEnvelopeSettings base =
        baselineOptions ? dynamicsEnvelopeForStyleDifference(d.style, sampleRate)
                        : dynamicsEnvelopePreset(dynamicsIndex(options.dynamics), sampleRate);
    // The push goes last because it merges with the style's envelope; d.style counts from the
    // default style when there is no baseline, while the preset above goes by absolute index.
    return applyLoudnessPush(base, d.loudness, d.style, sampleRate);
}

OpenPreviewEnvelopeSettings makeStrengthEnvelopeSettings(double strengthDifference, double sampleRate) {
    const double s = clampRange(finiteDifference(strengthDifference), -6.0, 6.0);
    // The clamp to 6 bounds g at 1.35, which keeps the level and the times below positive.
    const double g = previewAmount(std::abs(s));
    const double fs = sampleRate;
    OpenPreviewEnvelopeSettings e;
    if (g < 0.01) {
        return envelopeFromRow(kNeutralRow, fs);
    }
    if (s < 0.0) {
        e.curve = OpenPreviewEnvelopeCurve::strengthCompand;
        e.compandAmount = static_cast<float>(g);
        e.detector = OpenPreviewDetector::peakMaximum;
        e.thresholdDb = 0.0f;
        e.ratio = 1.0f;
        e.kneeDb = 0.0f;
        e.attackCoefficient = static_cast<float>(previewCoefficient(0.055, fs));
        e.releaseCoefficient = static_cast<float>(previewCoefficient(0.32, fs));
        e.mix = 1.0f;
        e.makeupGain = 1.0f;
        return e;
    }
    // A difference of 3 gives g = 1: a level of 0.095 or about -20.4 dB, ratio 2.2, attack 9 ms,
    // release 130 ms, mix 0.42 and makeup 1.055.
    const double level = 0.145 - 0.05 * g;
    e.curve = OpenPreviewEnvelopeCurve::none;
    e.compandAmount = 0.0f;
    e.detector = OpenPreviewDetector::rmsAverage;
    e.thresholdDb = static_cast<float>(level > 1e-9 ? 20.0 * std::log10(level) : -120.0);
    e.ratio = static_cast<float>(1.28 + 0.92 * g);
    e.kneeDb = 2.6f;
    e.attackCoefficient = static_cast<float>(previewCoefficient((18.0 - 9.0 * g) / 1000.0, fs));
    e.releaseCoefficient = static_cast<float>(previewCoefficient((165.0 - 35.0 * g) / 1000.0, fs));
    e.mix = static_cast<float>(0.14 + 0.28 * g);
    e.makeupGain = static_cast<float>(1.0 + 0.055 * g);
    return e;
}

double ambienceDepthAmount(double depth) {
    if (!std::isfinite(depth) || depth <= 0.0) return 0.0;
    return std::min(depth, 100.0) / 100.0;
}

double ambienceWetGain(MasteringAmbienceStyle style, double depth) {
    const double amount = ambienceDepthAmount(depth);
    // Depths up to 0.01 count as none. The exponent keeps low depths quiet: 50 gives 0.5^1.45 =
    // 0.37 of the style's wet scale.
    if (!(amount > 0.0001)) return 0.0;
    return std::pow(amount, 1.45) * naturalAmbienceProfile(style).wetGainScale;
}

OpenPreviewSettings buildPreviewSettings(const MasteringOptions& options,
                                         const std::optional<MasteringOptions>& baselineOptions,
                                         const OpenPreviewSourceAnalysis& analysis, double sampleRate) {
    const OptionDifferences d = differences(options, baselineOptions);
    const double fs = sampleRate;
    OpenPreviewSettings s;

    // Pre-gain.
    double preGainDb = 0.0;
    // With a baseline the measured loudness plays no part. Without one the gain carries the source
    // to the wanted level: -14 wanted and -20 measured give +6 dB, a factor of 2.0.
    if (baselineOptions) {
        preGainDb = d.loudness;
    } else if (analysis.integratedLufs) {
        // A non-finite result has to become 0 at this point, as clampRange() would turn a NaN into
        // -12 dB.
        preGainDb = finiteDifference(options.loudness - *analysis.integratedLufs);
    }
    s.preGain = static_cast<float>(dbToGain(clampRange(preGainDb, -12.0, 12.0)));

    // Equaliser.
    s.lowShelfGainDb = static_cast<float>(clampRange(d.bassWeight, -4.0, 4.0));
    s.lowMidGainDb = static_cast<float>(clampRange(-d.lowMidCleanup, -2.5, 2.5));
    s.bassTightnessGainDb = static_cast<float>(clampRange(-0.55 * d.bassTightness, -3.5, 3.5));
    // The tilt drives two shelves in opposite directions: 5 gives -1.6 dB low and +2.4 dB high.
    s.toneLowShelfGainDb = static_cast<float>(clampRange(-0.32 * d.toneTilt, -3.0, 3.0));
    s.toneHighShelfGainDb = static_cast<float>(clampRange(0.48 * d.toneTilt, -4.0, 4.0));
    s.warmthLowShelfGainDb = static_cast<float>(clampRange(0.45 * d.warmth, -3.5, 3.5));
    s.warmthLowMidGainDb = static_cast<float>(clampRange(0.2 * d.warmth, -2.0, 2.0));
    s.warmthPresenceGainDb = static_cast<float>(clampRange(-0.18 * d.warmth, -2.5, 2.5));
    s.warmthHighShelfGainDb = s.warmthPresenceGainDb;
    s.presenceGainDb = static_cast<float>(clampRange(d.presence, -2.5, 2.5));
    s.airGainDb = static_cast<float>(clampRange(d.air, -2.5, 2.5));
    // The lopsided limits leave far more room to cut than to boost; -10.8 and, on the next line,
    // -4.2 are both reached at a difference of 12.
    s.harshnessPrimaryGainDb = static_cast<float>(clampRange(-0.9 * d.harshnessControl, -10.8, 4.0));
    s.harshnessSecondaryGainDb = static_cast<float>(clampRange(-0.35 * d.harshnessControl, -4.2, 2.5));
    s.vocalFocusMidPresenceGainDb = static_cast<float>(clampRange(0.65 * d.vocalFocus, -3.5, 3.5));

    // Width and side level.
    s.widthAmount = static_cast<float>(clampRange(1.0 + 0.012 * d.stereoWidth, 0.7, 1.3));
    // More focus lowers the sides faster than less focus raises them: +2 gives 0.93, -2 gives
    // 1.04.
    const double side = d.vocalFocus <= 0.0 ? 1.0 - 0.02 * d.vocalFocus : 1.0 - 0.035 * d.vocalFocus;
    s.vocalFocusSideLevel = static_cast<float>(clampRange(side, 0.82, 1.12));

    // Ambience: only what the wanted options add over the baseline.
    s.ambienceStyle = options.ambienceStyle;
    s.ambienceDepthAmount = static_cast<float>(ambienceDepthAmount(options.ambienceDepth));
    double wet = ambienceWetGain(options.ambienceStyle, options.ambienceDepth);
    if (baselineOptions)
        wet -= ambienceWetGain(baselineOptions->ambienceStyle, baselineOptions->ambienceDepth);
    // Ambience already in the baseline can't be taken out by adding a wet signal, so a negative
    // difference means none.
    s.ambienceWetGain = static_cast<float>(wet < 0.0 ? 0.0 : wet);

    // Clipper push.
    const double r = analysis.rms > 0.0 ? 20.0 * std::log10(analysis.rms) : -24.0;
    double crest = analysis.samplePeakDbFS - r;
    // 12 lies above both crest limits used below, so an unknown crest doesn't reduce the drive.
    if (!std::isfinite(crest)) crest = 12.0;
    const double p = normalizedTruePeak(options.truePeakDbTP);
    // The clipper's overshoot and the limiter share this ceiling. A target of -1 gives -1.06 dB,
    // which is also the fallback.
    const double ceilingDb = std::isfinite(p) ? std::min(0.0, p) - 0.06 : -1.06;
    const double a = d.loudness >= 0.0 ? d.loudness : 0.0;
    const double overshoot = analysis.samplePeakDbFS + d.loudness - ceilingDb;
    const double b = overshoot >= 0.0 ? overshoot : 0.0;
    // Neutral values, kept when either condition or the minimum drive below isn't met.
    s.clipperDriveGain = 1.0f;
    s.clipperThreshold = 1.0f;
    s.clipperOutputGain = 1.0f;
    s.clipperMakeupGain = 1.0f;
    if (a >= 1.15 && b >= 0.55) {
        const double g0 = (a - 1.15) / 4.05;
        const double g1 = (b - 0.55) / 3.15;
        const double kRaw = (crest - 9.5) / 7.0;
        const double K = kRaw > 0.0 ? std::min(1.0, kRaw) : 0.0;
        const double J = std::max(0, d.style);
        const double L = (d.masteringStrength - 0.75) / 4.25;
        const double h = g1 <= 0.0 ? 0.18 : (g1 > 1.0 ? 0.26 : 0.08 * g1 + 0.18);
        const double t0 = g0 <= 0.0 ? 0.0 : (g0 > 1.0 ? 0.28 : 0.28 * g0);
        // For a = 3, b = 3.06, crest 13, one style step and no strength: 0 + 0.04 + 0.128 + 2.51 *
        // (0.14 + 0.244) = 1.13 dB of drive.
        double M =
            (L <= 0.0 ? 0.0 : 0.1 * std::min(1.0, L)) + 0.12 * J / 3.0 + t0 + (b - 0.55) * (0.28 * K + h);
        if (crest < 8.5) {
            M *= 0.5;
        } else if (crest < 10.0) {
            M *= 0.72;
        }
        const double N = clampRange(M, 0.0, 1.75);
        if (N >= 0.18) {
            const double Q = clampRange(N / 1.75, 0.0, 1.0);
            const double outputGain = std::min(0.992, std::max(0.925, 0.992 - 0.055 * Q));
            const double threshold = std::min(0.985, std::max(0.9, 0.985 - 0.07 * Q - 0.012 * K));
            const double drive = dbToGain(N);
            // Makeup undoes the drive, the output gain and a further factor of one half. A drive
            // of 1.13 dB gives S = 0.545 and a makeup of 1.84; over the range of N that gets this
            // far it lies between about 1.74 and 1.99, inside its limits.
            const double S = 0.5 * drive * outputGain;
            const double makeup = S <= 1e-9 ? 2.25 : clampRange(1.0 / S, 1.0, 2.25);
            s.clipperOutputGain = static_cast<float>(outputGain);
            s.clipperThreshold = static_cast<float>(threshold);
            s.clipperDriveGain = static_cast<float>(drive);
            s.clipperMakeupGain = static_cast<float>(makeup);
        }
    }

    // Limiter and output.
    const double push = d.loudness >= 1.0 ? std::min(3.0, 0.42 * (d.loudness - 1.0)) : 0.0;
    // A loudness rise of 3 gives a push of 0.84 dB, and the trim two lines down takes back 12
    // percent of it, 0.10 dB.
    s.limiterDriveGain = static_cast<float>(dbToGain(push));
    s.limiterCeiling = static_cast<float>(dbToGain(ceilingDb));
    s.outputTrimGain = static_cast<float>(dbToGain(clampRange(-0.12 * push, -0.55, 0.0)));
    s.limiterAttackSeconds = 0.003f;
    s.limiterReleaseSeconds = 0.054f;
    s.clipperReleaseCoefficient = static_cast<float>(previewCoefficient(0.16, fs));
    const double I = previewAmount(std::max(0.0, d.masteringStrength));
    // A strength of 3 gives I = 1 and 2.75 dB; zero or a negative strength leaves the gain at 1.
    s.strengthPreviewMakeupGain = static_cast<float>(I > 0.0001 ? dbToGain(std::min(3.75, 2.75 * I)) : 1.0);

    s.dynamics = makeDynamicsEnvelopeSettings(options, baselineOptions, fs);
    s.strength = makeStrengthEnvelopeSettings(d.masteringStrength, fs);
    return s;
}

// The order has to match the rows in makePreviewFilterStages(), which pairs gain and filter by
// index. vocalFocusMidPresenceGainDb has no stage in this list.
std::array<float, kPreviewFilterStageCount> previewFilterStageGains(const OpenPreviewSettings& s) {
    return {s.lowShelfGainDb,          s.lowMidGainDb,        s.bassTightnessGainDb, s.toneLowShelfGainDb,
            s.warmthLowShelfGainDb,    s.warmthLowMidGainDb,  s.presenceGainDb,      s.warmthPresenceGainDb,
            s.warmthHighShelfGainDb,   s.toneHighShelfGainDb, s.airGainDb,           s.harshnessPrimaryGainDb,
            s.harshnessSecondaryGainDb};
}

std::vector<OpenPreviewBiquadStage> makePreviewFilterStages(const OpenPreviewSettings& settings,
                                                            int channelCount, double sampleRate) {
    using K = OpenPreviewBiquadStage::Kind;
    struct Row {
        K kind;
        double frequency;
        double q;
    };
    static constexpr Row rows[kPreviewFilterStageCount] = {
        {K::lowShelf, 115, 0.707},   {K::peaking, 280, 0.95},     {K::peaking, 260, 0.9},
        {K::lowShelf, 180, 0.707},   {K::lowShelf, 150, 0.707},   {K::peaking, 420, 0.8},
        {K::peaking, 3200, 1.0},     {K::peaking, 3300, 0.95},    {K::highShelf, 8500, 0.707},
        {K::highShelf, 5600, 0.707}, {K::highShelf, 9200, 0.707}, {K::peaking, 4300, 1.25},
        {K::highShelf, 9800, 0.707},
    };
    const auto gains = previewFilterStageGains(settings);
    std::vector<OpenPreviewBiquadStage> stages;
    stages.reserve(kPreviewFilterStageCount);
    for (int i = 0; i < kPreviewFilterStageCount; ++i) {
        // Each stage gets one state value per channel, so processPair() can be used on these
        // stages only if channelCount was at least 2.
        stages.emplace_back(rows[i].kind, rows[i].frequency, rows[i].q, sampleRate,
                            gains[static_cast<size_t>(i)], std::max(1, channelCount));
    }
    return stages;
}

}  // namespace zantoro
