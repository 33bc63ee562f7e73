/*
 * Decides what the mastering controls may do and which values result, without touching the store.
 * The option functions take a copy and return it edited, so callers can compare old and new before
 * assigning. clusterBoundary does the character counting for both the notes limit and the public
 * count. trackWithLiveOptions builds a complete updated library entry and reports whether it
 * differs from the one passed in, so a caller can tell when there is nothing to store.
 */
#include "studio/mastering/mastering_control_rules.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include "model/estimated_master_metrics.h"
#include "platform/utf8.h"

namespace zantoro {

bool isBusy(RenderStage stage) {
    return stage == RenderStage::uploading || stage == RenderStage::analyzing ||
           stage == RenderStage::mastering || stage == RenderStage::encoding;
}

bool canEditMasteringSettings(const MasterTrack* selectedTrack) {
    // The null test comes first because the other tests read through the pointer.
    return selectedTrack && selectedTrack->hasMasteredAudio && selectedTrack->lastRenderedOptions &&
           !isBusy(selectedTrack->stage);
}

bool controlsDifferFromRenderedMaster(const MasteringOptions& options, const MasterTrack* selectedTrack) {
    if (selectedTrack && selectedTrack->lastRenderedOptions)
        return options != *selectedTrack->lastRenderedOptions;
    return options != MasteringOptions::defaultOptions();
}

double clampedAmbienceDepth(double depth) {
    // Tested before the upper limit because NaN would pass through std::min. Positive infinity
    // also gives 0, not 100.
    if (!std::isfinite(depth) || depth <= 0) return 0;
    return std::min(depth, 100.0);
}

MasteringAmbienceAmount ambienceAmount(double clampedDepth) {
    // So 0.4 is off, 0.5 is already light, and 42.5 is medium.
    if (clampedDepth < 0.5) return MasteringAmbienceAmount::off;
    if (clampedDepth < 42.5) return MasteringAmbienceAmount::light;
    return MasteringAmbienceAmount::medium;
}

MasteringOptions optionsWithValue(MasteringOptions options, double MasteringOptions::*field, double value) {
    options.*field = value;
    return options;
}

MasteringOptions optionsWithAmbienceDepth(MasteringOptions options, double depth) {
    options.ambienceDepth = clampedAmbienceDepth(depth);
    // Derived from the clamped depth, so the two fields always agree: a depth of 150 is stored as
    // 100 with the medium amount.
    options.ambience = ambienceAmount(options.ambienceDepth);
    return options;
}

MasteringOptions optionsWithDeliveryPreset(MasteringOptions options, MasteringDeliveryPreset preset) {
    options.loudness = targetLoudness(preset);
    options.truePeakDbTP = targetTruePeak(preset);
    return options;
}

bool valueChanges(double current, double proposed) {
    return std::isnan(current) || std::isnan(proposed) || current != proposed;
}

ControlsResetTarget controlsResetTarget(const MasterTrack& selectedTrack) {
    if (selectedTrack.lastRenderedOptions) return {*selectedTrack.lastRenderedOptions, false};
    return {MasteringOptions::defaultOptions(), true};
}

std::string_view controlsResetBannerKey(const ControlsResetTarget& target) {
    return target.usedDefaults ? "banner.controlsReset" : "banner.controlsResetToRenderedMaster";
}

namespace {

// ICU handles are released by its C close functions. unique_ptr skips the deleter for a null
// handle, as after a failed open.
struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};
struct TextCloser {
    void operator()(UText* text) const { utext_close(text); }
};

// Byte offset after the first `limit` grapheme clusters of valid UTF-8 text, or npos when the text holds
// no more than `limit` of them. `count` receives the clusters seen (up to limit + 1).
std::size_t clusterBoundary(std::string_view text, std::size_t limit, std::size_t* count) {
    // One status runs through all the ICU calls: a call that finds an earlier failure in it does
    // nothing, so a single check afterwards is enough. ICU reads the bytes in place, so the text
    // must stay alive and unchanged until both handles are closed.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, TextCloser> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
    if (U_SUCCESS(status)) ubrk_setUText(iterator.get(), utext.get(), &status);
    std::size_t clusters = 0;
    if (U_FAILURE(status)) {
        // Without the break iterator count code points, never cutting inside one.
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Bytes of the form 10xxxxxx continue a code point and are not counted, so the two
            // bytes of an accented e count once.
            if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
            if (clusters == limit) {
                if (count) *count = clusters + 1;
                return i;
            }
            ++clusters;
        }
        if (count) *count = clusters;
        return std::string_view::npos;
    }
    int32_t boundary = ubrk_first(iterator.get());
    for (int32_t next = ubrk_next(iterator.get()); next != UBRK_DONE; next = ubrk_next(iterator.get())) {
        // Reached only when one more cluster follows the limit, so text of exactly the limit
        // returns npos. For "abc" and a limit of 2, the third step finds two clusters counted and
        // returns offset 2, with a count of 3.
        if (clusters == limit) {
            if (count) *count = clusters + 1;
            return static_cast<std::size_t>(boundary);
        }
        ++clusters;
        boundary = next;
    }
    if (count) *count = clusters;
    return std::string_view::npos;
}

}  // namespace

std::size_t userPerceivedCharacterCount(std::string_view text) {
    std::size_t count = 0;
    // The limit is too large to be reached, so the whole text is counted, and limit + 1 still does
    // not overflow.
    clusterBoundary(text, std::string_view::npos - 1, &count);
    return count;
}

std::string limitedTrackNotes(std::string_view notes) {
    // Repaired before counting, because clusterBoundary expects valid UTF-8.
    std::string text = validUtf8(notes);
    std::size_t cut = clusterBoundary(text, kTrackNotesCharacterLimit, nullptr);
    // The cut is a byte offset, which can be well above 8000 when characters take several bytes.
    if (cut != std::string_view::npos) text.resize(cut);
    return text;
}

TrackOptionsWriteBack trackWithLiveOptions(const MasterTrack& track, const MasteringOptions& options,
                                           const Float32AudioClip* residentOriginal,
                                           const Float32AudioClip* residentMaster,
                                           const std::string& renderedMasterReadyNote) {
    // Works on a copy; the track passed in stays as it is, and each step below sets changed only
    // for a real difference.
    TrackOptionsWriteBack result{track, false};
    MasterTrack& entry = result.track;
    if (entry.options != options) {
        entry.options = options;
        result.changed = true;
    }
    // Options are also remembered per dynamics style, so only the entry of the current style is
    // replaced and the other versions keep theirs.
    auto version = entry.masterVersionOptions.find(options.dynamics);
    if (version == entry.masterVersionOptions.end() || version->second != options) {
        entry.masterVersionOptions[options.dynamics] = options;
        result.changed = true;
    }

    // Decides both the metrics and the note: measured figures and the ready note belong only to
    // the options the master was rendered with.
    const bool isRenderedOptions = entry.lastRenderedOptions && *entry.lastRenderedOptions == options;
    MasterMetrics estimate = estimatedMasterMetrics(options, entry.waveformSeed);
    MasterMetrics metrics;
    if (isRenderedOptions && residentOriginal && residentMaster) {
        metrics.originalLufs = residentOriginal->integratedLufs();
        metrics.masteredLufs = residentMaster->integratedLufs();
        metrics.truePeak = residentMaster->samplePeakDbFS();
        // A peak of -1 and a loudness of -9 give 8. A peak of -1 and a loudness of -1.5 would give
        // 0.5, which is raised to 1.
        metrics.dynamicRange =
            std::max(residentMaster->samplePeakDbFS() - residentMaster->integratedLufs(), 1.0);
        // These two come from the estimate even here, since the clips are asked only for loudness
        // and peak.
        metrics.stereoImage = estimate.stereoImage;
        metrics.clarityScore = estimate.clarityScore;
    } else {
        metrics = estimate;
        // The source loudness does not depend on the controls, so the estimate's figure is
        // replaced by the measured or the stored one.
        metrics.originalLufs =
            residentOriginal ? residentOriginal->integratedLufs() : entry.metrics.originalLufs;
    }
    if (metrics != entry.metrics) {
        entry.metrics = metrics;
        result.changed = true;
    }

    // A failed track's note says why it failed, and the list draws the two together: only a render, an
    // export or a restore changes them, and always both at once.
    std::string note = entry.lastRenderNote;
    if (entry.stage != RenderStage::failed) {
        // Moving a control away from the rendered options clears the note, and moving it back
        // restores the ready note if there is mastered audio. Without that audio, matching options
        // keep whatever note the entry has.
        note.clear();
        if (isRenderedOptions) note = entry.hasMasteredAudio ? renderedMasterReadyNote : entry.lastRenderNote;
    }
    if (note != entry.lastRenderNote) {
        entry.lastRenderNote = std::move(note);
        result.changed = true;
    }
    return result;
}

}  // namespace zantoro
