/*
 * Hashes a track by folding its fields one by one into a single seed, through small helpers for
 * texts and level lists. The cost grows with the length of the four overviews, since each level is
 * visited.
 */
#include "model/master_track.h"

#include "model/hash_combine.h"

std::size_t std::hash<zantoro::MasterTrack>::operator()(const zantoro::MasterTrack& t) const noexcept {
    using zantoro::hashCombine;
    using zantoro::hashCombineDouble;
    std::size_t seed = 0;
    auto text = [&seed](const std::string& s) { hashCombine(seed, std::hash<std::string>{}(s)); };
    auto list = [&seed](const zantoro::WaveformOverview& values) {
        // The size goes in before the levels, so that [1,2] followed by [3] feeds a different
        // sequence than [1] followed by [2,3].
        hashCombine(seed, values.size());
        for (float v : values) hashCombineDouble(seed, v);
    };
    const std::hash<zantoro::MasteringOptions> optionsHash;
    hashCombine(seed, std::hash<zantoro::Uuid>{}(t.id));
    text(t.name);
    text(t.subtitle);
    hashCombine(seed, t.hasOriginalAudio);
    hashCombine(seed, t.hasMasteredAudio);
    hashCombineDouble(seed, t.duration);
    text(t.fileSize);
    text(t.fileTypeLabel);
    hashCombine(seed, static_cast<std::size_t>(t.stage));
    hashCombineDouble(seed, t.progress);
    hashCombine(seed, std::hash<zantoro::MasterMetrics>{}(t.metrics));
    hashCombine(seed, optionsHash(t.options));
    hashCombine(seed, t.masterVersionOptions.size());
    // A std::map iterates in key order, so the order of insertion does not affect the hash.
    for (const auto& [style, options] : t.masterVersionOptions) {
        hashCombine(seed, static_cast<std::size_t>(style));
        hashCombine(seed, optionsHash(options));
    }
    // The flag goes in even when there are no options, which keeps an absent value apart from a
    // present one.
    hashCombine(seed, t.lastRenderedOptions.has_value());
    if (t.lastRenderedOptions) hashCombine(seed, optionsHash(*t.lastRenderedOptions));
    hashCombine(seed, static_cast<std::size_t>(t.previewSource));
    hashCombine(seed, std::hash<int64_t>{}(t.waveformSeed));
    list(t.waveformValues);
    list(t.rmsWaveformValues);
    list(t.masteredWaveformValues);
    list(t.masteredRMSWaveformValues);
    text(t.notes);
    text(t.lastRenderNote);
    return seed;
}
