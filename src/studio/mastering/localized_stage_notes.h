#pragma once

#include <optional>
#include <string_view>

#include "engine/mastering_service.h"
#include "localization/app_localization.h"

namespace zantoro {

// The note the studio shows for a render stage number (1 preparing, 2 analysing, 3 mastering, 4 finishing);
// none for a number outside those.
std::optional<std::string_view> renderStageNoteKey(int stage);

// The engine's progress notes are its developers' words ("Analyzing source stage"), in English. This
// service passes every render to the engine and hands the studio, per reported stage, the stage's note in
// the interface language as it is when the report arrives; reports of other stages keep the engine's note.
class StageNoteLocalizingService final : public MasteringService {
public:
    StageNoteLocalizingService(MasteringService& engine, const AppLocalization& localization)
        : engine_(engine), localization_(localization) {}

    std::future<MasterRenderResult> master(Float32AudioClipPtr source, MasteringOptions options,
                                           PremiumFinishingPack pack,
                                           MasteringProgressCallback progress) override;
    std::future<MasterRenderResult> masterInBackground(Float32AudioClipPtr source, MasteringOptions options,
                                                       PremiumFinishingPack pack,
                                                       MasteringProgressCallback progress) override;

private:
    MasteringProgressCallback localized(MasteringProgressCallback progress) const;

    MasteringService& engine_;
    const AppLocalization& localization_;
};

}  // namespace zantoro
