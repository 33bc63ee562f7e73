// The whole window in every language, at the smallest size its content allows and at the default size:
// every visible text fits (or is shortened on purpose with a tooltip) and no part sticks out of its parent.
#include <QAction>
#include <QApplication>
#include <QDir>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/studio_application.h"
#include "app/studio_main_window.h"
#include "app/support/app_test_support.h"
#include "localization/app_language.h"
#include "localization/app_localization.h"
#include "platform/resource_bundle.h"
#include "studio/core/mastering_studio_view_model.h"
#include "views/gallery/layout_check.h"

namespace zantoro {
namespace {

std::vector<double> waveform(double scale) {
    std::vector<double> values(240);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = scale * (0.4 + 0.3 * std::abs(std::sin(static_cast<double>(i) * 0.11)));
    return values;
}

// A song being mastered and a mastered one (selected), with long names.
std::vector<MasterTrack> sampleLibrary() {
    std::vector<MasterTrack> tracks(2);
    const char* names[] = {"Morning Light (Extended Club Mix, Final Master Candidate)", "Night Drive"};
    for (size_t i = 0; i < tracks.size(); ++i) {
        MasterTrack& track = tracks[i];
        track.id = Uuid::random();
        track.name = names[i];
        track.subtitle = "WAV";
        track.fileTypeLabel = "WAV";
        track.fileSize = "31.7 MB";
        track.duration = 184.0 + 37.0 * static_cast<double>(i);
        track.hasOriginalAudio = true;
        track.waveformSeed = static_cast<int64_t>(i) + 1;
        track.waveformValues = waveform(0.8);
        track.rmsWaveformValues = waveform(0.45);
    }
    tracks[0].stage = RenderStage::mastering;
    tracks[0].progress = 0.46;
    tracks[0].lastRenderNote = "x";
    tracks[1].stage = RenderStage::ready;
    tracks[1].hasMasteredAudio = true;
    tracks[1].masteredWaveformValues = waveform(0.95);
    tracks[1].masteredRMSWaveformValues = waveform(0.6);
    tracks[1].metrics = MasterMetrics{-17.8, -14.0, -1.0, 7.2, 82, 91};
    return tracks;
}

TEST(WindowLayout, InEveryLanguageAtTheSmallestAndTheDefaultSizeEveryTextFits) {
    testing::testApplication();
    testing::LocalizedEnvironment environment;
    // The views read the shared text lookup; its choices go to this test's folder.
    SettingsStore::setSharedPathForTesting(environment.folder.path() / "shared-settings.json");
    ResourceBundle::setMainForTesting(testing::testBundle());
    StudioApplication::Options options = testing::studioOptionsFor(environment);
    options.localization = &AppLocalization::shared();
    StudioApplication studio(options);
    MasteringStudioViewModel* vm = studio.viewModel();
    ASSERT_NE(vm, nullptr);
    vm->store().library.replaceAll(sampleLibrary());
    vm->store().selectedTrackID = vm->store().library.get()[1].id;
    studio.show();

    // With ZANTORO_SHOT_DIR set each state is also saved there, for looking at it.
    const char* shots = std::getenv("ZANTORO_SHOT_DIR");
    if (shots != nullptr) QDir().mkpath(QString::fromUtf8(shots));
    views::LayoutFindings findings;
    for (const AppLanguage& language : AppLanguage::supportedLanguages()) {
        // The engine's note on the song being mastered, in this language.
        std::vector<MasterTrack> tracks = vm->store().library.get();
        tracks[0].lastRenderNote = AppLocalization::shared().text("renderNote.stage.analyzing");
        QAction* choice = studio.window().languageAction(language.id);
        ASSERT_NE(choice, nullptr);
        choice->trigger();
        vm->store().library.replaceAll(tracks);
        for (const QSize size : {studio.window().minimumSizeHint(), QSize(1560, 960)}) {
            studio.window().resize(size);
            QApplication::processEvents();
            const std::string state =
                language.id + "@" + std::to_string(size.width()) + "x" + std::to_string(size.height());
            findings.check(state, &studio.window());
            if (shots != nullptr)
                studio.window().grab().save(
                    QDir(QString::fromUtf8(shots))
                        .filePath(QString::fromStdString("window-" + state + ".png")));
        }
    }
    EXPECT_TRUE(findings.empty()) << findings.report();
    AppLocalization::shared().setLanguage("en", false);
}

}  // namespace
}  // namespace zantoro
