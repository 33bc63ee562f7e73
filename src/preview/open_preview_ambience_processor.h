#pragma once

#include <utility>

#include "model/mastering_ambience_style.h"
#include "preview/natural_ambience_diffuse_processor.h"

namespace zantoro {

struct OpenPreviewSettings;

// The realtime DSP's ambience stage. Both families' networks are built up front, so a style change on
// the audio thread only switches and empties lines: it never allocates.
class OpenPreviewAmbienceProcessor {
public:
    OpenPreviewAmbienceProcessor(MasteringAmbienceStyle style, double sampleRate);

    // The wet pair to add to the dry frame.
    std::pair<float, float> process(const OpenPreviewSettings& settings, float left, float right);
    // Empties the lines and marks the stage bypassed.
    void resetAndBypass();

    double sampleRate() const { return sampleRate_; }
    MasteringAmbienceStyle style() const { return style_; }
    bool isBypassed() const { return isBypassed_; }
    const NaturalAmbienceDiffuseProcessor& diffuseProcessor() const { return usesPlate_ ? plate_ : room_; }

private:
    NaturalAmbienceDiffuseProcessor& active() { return usesPlate_ ? plate_ : room_; }

    double sampleRate_;
    MasteringAmbienceStyle style_;
    NaturalAmbienceDiffuseProcessor room_;
    NaturalAmbienceDiffuseProcessor plate_;
    bool usesPlate_;  // an index, not a pointer, so the stage can be moved
    bool isBypassed_ = true;
};

}  // namespace zantoro
