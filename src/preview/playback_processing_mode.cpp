/*
 * Turns a slot's mode into a new DSP object on each call: options and baseline come straight from
 * the mode, source levels through analysis(), the format from the buffer.
 */
#include "preview/playback_processing_mode.h"

#include <algorithm>

namespace zantoro {

std::shared_ptr<RealtimeMasteringDSP> makeLiveDSP(const PlaybackProcessingMode& mode,
                                                  const PcmBuffer& buffer) {
    if (!mode.liveMastering) return nullptr;
    const auto& live = *mode.liveMastering;
    return std::make_shared<RealtimeMasteringDSP>(OpenMasteringPreviewDSP(
        live.options, live.baselineOptions, mode.analysis(),
        std::max<int>(1, static_cast<int>(buffer.channelCount())), buffer.sampleRate()));
}

}  // namespace zantoro
