/*
 * Measures how damaged a decoded source is and turns the figures into the switches of the repair
 * stage. The 24 kHz copy yields peak, crest factor, clipped share and low-end side ratio, while
 * the source at its own rate yields the runs of samples stuck on a channel's ceiling. One decision
 * weighs the 24 kHz figures against the pack's thresholds; the other starts from that result and
 * can withdraw its clipped verdict, but not add one.
 */
#include "engine/analysis/source_inspection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio/pcm_buffer.h"
#include "engine/analysis/analysis_fft_workspace.h"
#include "engine/analysis/stereo_float_frames.h"
#include "engine/graph/engine_errors.h"
#include "engine/graph/engine_tables.h"
#include "model/premium_finishing_pack.h"
#include "platform/number_format.h"

namespace zantoro {

namespace {

// Bins 4...23: 20 <= k x 5.859375 < 140.
const std::vector<int>& lowEndBins() {
    // Built on the first call and shared by later ones. Bin 3 (17.58 Hz) and bin 24 (140.63 Hz)
    // fall outside, bin 4 (23.44 Hz) and bin 23 (134.77 Hz) inside.
    static const std::vector<int> bins = [] {
        std::vector<int> b;
        for (int k = 0; k < AnalysisFftWorkspace::binCount; ++k) {
            double f = k * (24000.0 / 4096.0);
            if (f >= 20 && f < 140) b.push_back(k);
        }
        return b;
    }();
    return bins;
}

}  // namespace

double accumulateBandEnergies(std::span<const uint8_t> pcm, int64_t frameCount) {
    if (frameCount <= 0) return 0;
    // A frame is two 4-byte floats, so the count is held to what the buffer contains and a larger
    // frameCount cannot read past its end.
    size_t frames = std::min<size_t>(static_cast<size_t>(frameCount), pcm.size() / 8);
    auto workspace = AnalysisFftWorkspace::create();
    if (!workspace) return 0;
    const auto& w = analysisHannWindow();
    const size_t n = AnalysisFftWorkspace::fftSize;
    double midTotal = 0, sideTotal = 0;
    auto block = [&](size_t start, size_t count) {
        auto real = workspace->real();
        auto side = workspace->side();
        // Clearing removes what the previous block left in the shared buffers and gives a short
        // last block its zero padding.
        std::fill(real.begin(), real.end(), 0.0f);
        std::fill(side.begin(), side.end(), 0.0f);
        for (size_t j = 0; j < count; ++j) {
            double l, r;
            readStereoFloatFrame(pcm.data(), start + j, l, r);
            real[j] = static_cast<float>((l + r) * 0.5) * w[j];
            side[j] = static_cast<float>((l - r) * 0.5) * w[j];
        }
        midTotal += workspace->powerSum(real, lowEndBins());
        sideTotal += workspace->powerSum(side, lowEndBins());
    };
    size_t used = 0;
    // With 10000 frames, blocks start at 0 and 4096 and the remaining 1808 frames are dropped;
    // with 10300 the remainder is 2108 and is analysed too. Fewer than 2048 frames in all give no
    // block, and so a ratio of 0.
    for (size_t b = 0; b + n <= frames; b += n) {
        block(b, n);
        used = b + n;
    }
    if (frames - used >= n / 2) block(used, frames - used);
    // The floor keeps silence from dividing 0 by 0. Identical channels give 0, opposite ones close
    // to 1.
    return sideTotal / std::max(1e-12, midTotal + sideTotal);
}

SourceInspection inspectSourceQuality(std::span<const uint8_t> pcm, std::string_view fileExtension,
                                      const PremiumFinishingPack& pack, std::string_view sourcePath) {
    if (pcm.size() < 8) throw inspectionDataError(sourcePath);
    const size_t frames = pcm.size() / 8;
    // Decibels of amplitude, hence the 20: a level of -6 dBFS would be 0.501 of full scale.
    const double level = std::pow(10.0, pack.sourceStage.clippedPeakDbfs / 20.0);

    double peak = 0, midPeak = 0, midSquares = 0;
    size_t count = 0, run = 0, longest = 0;
    for (size_t i = 0; i < frames; ++i) {
        double l, r;
        readStereoFloatFrame(pcm.data(), i, l, r);
        double fp = std::max(std::abs(l), std::abs(r));
        peak = std::max(peak, fp);
        // A frame counts once, whichever channel reaches the level, so a run goes on when the
        // channels take turns.
        if (fp >= level) {
            ++count;
            ++run;
            longest = std::max(longest, run);
        } else {
            run = 0;
        }
        double mid = (l + r) * 0.5;
        midPeak = std::max(midPeak, std::abs(mid));
        midSquares += mid * mid;
    }
    double midRms = std::sqrt(midSquares / static_cast<double>(frames));

    SourceInspection s;
    s.isLossy = isLossySourceExtension(fileExtension);
    s.peakDb = peak <= 1e-9 ? -180.0 : 20.0 * std::log10(peak);
    // The 1e-9 floors keep the logarithm finite, and a silent mid signal reads 0 dB. A sine of
    // amplitude 1 has an RMS of 0.7071 and so a crest factor of 3.01 dB.
    s.crestFactorDb = (midPeak <= 1e-9 && midRms <= 1e-9)
                          ? 0.0
                          : 20.0 * std::log10(std::max(midPeak, 1e-9) / std::max(midRms, 1e-9));
    s.clippedFraction = static_cast<double>(count) / static_cast<double>(frames);
    s.flatPeakRun = static_cast<double>(longest);
    s.lowEndSideRatio = accumulateBandEnergies(pcm, static_cast<int64_t>(frames));
    return s;
}

SourceStageDecision sourceStageDecision(const SourceInspection& s, const PremiumFinishingPack& pack) {
    const auto& st = pack.sourceStage;
    SourceStageDecision d;
    // A high peak alone is not enough: either enough frames must reach the level or one run of
    // them must be long enough.
    d.clipped = s.peakDb >= st.clippedPeakDbfs &&
                (s.clippedFraction >= st.clippedSampleFraction || s.flatPeakRun >= st.flatPeakRunCount);
    d.smashed = s.crestFactorDb <= st.smashedCrestFactorDb && s.peakDb >= st.smashedPeakDbfs;
    d.wideLowEnd = s.lowEndSideRatio >= st.lowEndSideRatio;
    d.declip = d.clipped;
    // Clipped goes before smashed, so a source that is both gets the clipped trim and not the sum
    // of the two.
    d.preTrimDb = d.clipped ? st.clippedPreTrimDb : (d.smashed ? st.smashedPreTrimDb : 0.0);
    return d;
}

SourceStageDecision sourceStageDecision(const SourceInspection& s, const ClipEvidence& evidence,
                                        const PremiumFinishingPack& pack) {
    SourceStageDecision d = sourceStageDecision(s, pack);
    // The trim has to be chosen again along with the flags, since the first decision gave the
    // clipped one. A smashed source keeps its own trim.
    if (d.clipped && !evidence.showsClipping()) {
        d.clipped = d.declip = false;
        d.preTrimDb = d.smashed ? pack.sourceStage.smashedPreTrimDb : 0.0;
    }
    return d;
}

bool ClipEvidence::showsClipping() const {
    // Both limits must hold. Sixteen runs of 4 samples are 64 samples, which meets the share up to
    // about 3.2 million samples over all channels; a longer source needs more or longer runs.
    return runs >= kMinimumClipRuns && runShare() >= kMinimumClipRunShare;
}

ClipEvidence readClipEvidence(const PcmBuffer& source) {
    ClipEvidence e;
    // Without float samples the evidence stays at zero runs, which reads as not clipped.
    if (!source.hasFloatChannelData()) return e;
    const uint32_t frames = source.frameLength();
    double ceiling = 0;
    const size_t stride = source.stride();
    for (uint32_t c = 0; c < source.channelCount(); ++c) {
        const float* samples = source.channelData(c);
        // Starting from 0 leaves top or bottom at 0 for a channel that never goes to that side.
        // The loop below then skips that side, so digital silence does not pass for one long run.
        float top = 0, bottom = 0;
        for (size_t i = 0; i < frames; ++i) {
            top = std::max(top, samples[i * stride]);
            bottom = std::min(bottom, samples[i * stride]);
        }
        // On the ceiling: within a few float steps of it (a clip at a 16- or 24-bit level is exact).
        const float atTop = top * (1 - 4e-7f), atBottom = bottom * (1 - 4e-7f);
        int64_t topRun = 0, bottomRun = 0;
        // Ends a run and records it if it is long enough: 3 samples are forgotten, 4 are counted.
        // It is called for each sample off the ceiling, mostly with a run of 0, which does
        // nothing.
        const auto close = [&](int64_t& run, float level) {
            if (run >= kClipRunSamples) {
                ++e.runs;
                e.runSamples += run;
                e.longestRun = std::max(e.longestRun, run);
                ceiling = std::max(ceiling, static_cast<double>(std::abs(level)));
            }
            run = 0;
        };
        for (size_t i = 0; i < frames; ++i) {
            const float x = samples[i * stride];
            if (top > 0 && x >= atTop) {
                ++topRun;
            } else {
                close(topRun, top);
            }
            if (bottom < 0 && x <= atBottom) {
                ++bottomRun;
            } else {
                close(bottomRun, bottom);
            }
        }
        // A run that lasts to the channel's final sample has no later sample to end it, so it is
        // closed here.
        close(topRun, top);
        close(bottomRun, bottom);
        e.totalSamples += frames;
    }
    e.ceilingDb = ceiling > 1e-9 ? 20 * std::log10(ceiling) : -180.0;
    return e;
}

std::string clipEvidenceText(const ClipEvidence& e) {
    std::string text = formatInteger(e.runs) + " runs of " + formatInteger(kClipRunSamples) +
                       " or more samples on the ceiling";
    // Without runs the ceiling is only the -180 placeholder, so this part is left out.
    if (e.runs > 0)
        text += " (" + formatFixed(e.ceilingDb, 2) + " dBFS, longest " + formatInteger(e.longestRun) + ")";
    // Four decimals are needed at this scale: the minimum share of 2e-5 is 0.0020 %.
    text += ", " + formatFixed(100 * e.runShare(), 4) + " % of samples in them";
    text += e.showsClipping() ? ": clipped" : ": not clipped";
    text += " (from " + formatInteger(kMinimumClipRuns) + " runs and " +
            formatFixed(100 * kMinimumClipRunShare, 4) + " % on)";
    return text;
}

}  // namespace zantoro
