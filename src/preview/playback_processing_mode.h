#pragma once

#include <memory>
#include <optional>

#include "audio/pcm_buffer.h"
#include "model/mastering_options.h"
#include "preview/open_mastering_preview_dsp.h"

namespace zantoro {

// How a slot plays: unchanged (bypass), or through a live DSP built from these options.
struct PlaybackProcessingMode {
    struct LiveMastering {
        MasteringOptions options;
        std::optional<MasteringOptions> baselineOptions;
        double sourceRMS = 0;
        double sourcePeakDbFS = -120;
        double sourceIntegratedLufs = -120;

        bool operator==(const LiveMastering&) const = default;
    };

    std::optional<LiveMastering> liveMastering;  // none: bypass

    static PlaybackProcessingMode bypass() { return {}; }
    static PlaybackProcessingMode live(MasteringOptions options, std::optional<MasteringOptions> baseline,
                                       double sourceRMS, double sourcePeakDbFS, double sourceIntegratedLufs) {
        return {LiveMastering{std::move(options), std::move(baseline), sourceRMS, sourcePeakDbFS,
                              sourceIntegratedLufs}};
    }
    bool isBypass() const { return !liveMastering.has_value(); }

    OpenPreviewSourceAnalysis analysis() const {
        if (!liveMastering) return {};
        return {liveMastering->sourceIntegratedLufs, liveMastering->sourceRMS, liveMastering->sourcePeakDbFS};
    }

    bool operator==(const PlaybackProcessingMode&) const = default;
};

// None for bypass; otherwise a DSP for the buffer's channel count (at least 1) and sample rate.
std::shared_ptr<RealtimeMasteringDSP> makeLiveDSP(const PlaybackProcessingMode& mode,
                                                  const PcmBuffer& buffer);

// (sample rate, channel count, common format, interleaving); every buffer here is 32-bit float.
struct PCMFormatSignature {
    enum class CommonFormat { float32 };

    double sampleRate = 0;
    uint32_t channelCount = 0;
    CommonFormat commonFormat = CommonFormat::float32;
    bool isInterleaved = false;

    static PCMFormatSignature of(const PcmBuffer& buffer) {
        return {buffer.sampleRate(), buffer.channelCount(), CommonFormat::float32, buffer.isInterleaved()};
    }
    bool operator==(const PCMFormatSignature&) const = default;
};

}  // namespace zantoro
