/*
 * Routes each frame to the ambience network of the current style, or returns silence when the wet
 * gain is negligible. The bypass flag stands for lines that are already empty, so they are cleared
 * once on the way into bypass and not again for every silent frame.
 */
#include "preview/open_preview_ambience_processor.h"

#include "preview/open_preview_settings.h"

namespace zantoro {

OpenPreviewAmbienceProcessor::OpenPreviewAmbienceProcessor(MasteringAmbienceStyle style, double sampleRate)
    : sampleRate_(sampleRate),
      style_(style),
      room_(kNaturalRoomAmbienceProfile, sampleRate),
      plate_(kSoftPlateAmbienceProfile, sampleRate),
      usesPlate_(style == MasteringAmbienceStyle::softPlate) {}

void OpenPreviewAmbienceProcessor::resetAndBypass() {
    if (!isBypassed_) active().reset();
    isBypassed_ = true;
}

std::pair<float, float> OpenPreviewAmbienceProcessor::process(const OpenPreviewSettings& settings, float left,
                                                              float right) {
    if (settings.ambienceStyle != style_) {
        // A new style starts from empty lines, as a freshly built network would.
        style_ = settings.ambienceStyle;
        // This has to change before active() is called, or the reset would clear the network being
        // left.
        usesPlate_ = style_ == MasteringAmbienceStyle::softPlate;
        active().reset();
        isBypassed_ = true;
    }
    // A NaN gain fails this test and counts as off.
    if (settings.ambienceWetGain > 1e-5f) {
        isBypassed_ = false;
        return active().process(left, right, settings.ambienceDepthAmount, settings.ambienceWetGain);
    }
    if (!isBypassed_) {
        active().reset();
        isBypassed_ = true;
    }
    return {0.0f, 0.0f};
}

}  // namespace zantoro
