#include <gtest/gtest.h>

#include "engine/encoded_delivery.h"
#include "platform/support/temporary_folder.h"
#include "studio/export/export_flow.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/english_texts.h"
#include "studio/support/view_model_fixture.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

// Masters at once with the options it is given, recording them.
class RecordingMasteringService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions options,
                                           PremiumFinishingPack,
                                           MasteringProgressCallback progress) override {
        renderedOptions.push_back(options);
        progress(1, "Queued for local mastering", 0.04);
        std::promise<MasterRenderResult> promise;
        if (failure) {
            promise.set_exception(std::make_exception_ptr(*failure));
        } else {
            MasterRenderResult result{test::sineClip(1.0, 0.8), MasterMetrics{-18, -12, -1.2, 8, 50, 70},
                                      "1 MB", "Local Mastering Engine"};
            if (shortOfTargetAt) {
                result.achievedLufs = *shortOfTargetAt;
                result.achievedTruePeakDbtp = -1.0;
                result.targetOutOfReach = true;
            }
            promise.set_value(std::move(result));
        }
        return promise.get_future();
    }
    std::vector<MasteringOptions> renderedOptions;
    std::optional<Error> failure;
    std::optional<double> shortOfTargetAt;  // the master stops there, short of its target
};

// A song with its source resident and no master yet, selected; the export's dialogs and file write are the
// fakes'.
class ViewModelExport : public test::ViewModelFixture {
protected:
    void SetUp() override {
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        test::writeManifest(folders.manifest(), test::storedManifest({storeTrack(a, "Night Drive")}, a));
        vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
            harness.runtime(), renderer, player, settings, folders.folders(), folders.diagnostics(),
            [this](std::string_view key) { return texts.text(key); }, &texts.localization()});
        vm->originalClips[a] = test::sineClip();
        vm->setExportServices(
            services.fileDialogs,
            [this](const Float32AudioClipPtr&, ExportFormat format, const std::filesystem::path& destination,
                   const MasteringOptions& options, const PremiumFinishingPack&) {
                writes.push_back({format, destination, options});
                return ExportReport{};
            });
        harness.advance(1s);
    }
    void TearDown() override {
        vm.reset();
        ResourceBundle::setMainForTesting(std::nullopt);
    }
    const MasterTrack& track() { return vm->library.get()[0]; }

    struct Write {
        ExportFormat format;
        std::filesystem::path destination;
        MasteringOptions options;
    };
    const Uuid a = Uuid::random();
    testing::EnglishTexts texts;
    FakePlatformServices services;
    RecordingMasteringService renderer;
    testing::TemporaryFolder destinationFolder;
    std::vector<Write> writes;
};

TEST_F(ViewModelExport, ExportsTheTrackAndStoresItsFreshMaster) {
    // The controls were moved just before: the export writes them back first and renders them.
    MasteringOptions louder = vm->options.get();
    louder.loudness = -9;
    vm->options = louder;
    ASSERT_TRUE(vm->canExportSelectedTrack());
    vm->exportSelectedTrack();
    harness.runAllWork();
    EXPECT_TRUE(vm->isExportFlowActive.get());
    EXPECT_FALSE(vm->canExportSelectedTrack());
    EXPECT_EQ(track().options, louder);
    ASSERT_TRUE(vm->exportPresentation.get());
    EXPECT_EQ(vm->exportPresentation.get()->formatChoices.size(), 11u);

    vm->resolveExportFormatSelection(ExportFormat::wav24);
    harness.runAllWork();
    ASSERT_TRUE(services.fileDialogs.hasSaveDialog());
    const auto destination = destinationFolder.path() / "night.wav";
    // The track is still selected when the dialog closes: the pass renders its controls as they are then.
    MasteringOptions quieter = louder;
    quieter.loudness = -14;
    vm->options = quieter;
    services.fileDialogs.answerSave(destination);
    harness.runAllWork();
    harness.runAllWork();

    ASSERT_EQ(renderer.renderedOptions.size(), 1u);
    EXPECT_EQ(renderer.renderedOptions[0], quieter);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].format, ExportFormat::wav24);
    EXPECT_EQ(writes[0].destination, destination);
    ASSERT_TRUE(vm->exportPresentation.get());
    EXPECT_TRUE(vm->exportPresentation.get()->isComplete);
    // The fresh master is the track's current one, and nothing is left loading.
    EXPECT_TRUE(track().hasMasteredAudio);
    ASSERT_TRUE(track().lastRenderedOptions);
    EXPECT_EQ(*track().lastRenderedOptions, quieter);
    EXPECT_TRUE(vm->masteredClips.count(a));
    EXPECT_TRUE(vm->foregroundMasterVersionRequests->empty());
    EXPECT_EQ(vm->backgroundMasterVersionProgress.get(),
              (std::map<BackgroundMasterVersionRequest, double>{{{a, quieter.dynamics}, 1.0}}));

    vm->dismissCompletedExport();
    EXPECT_FALSE(vm->exportPresentation.get());
    EXPECT_FALSE(vm->isExportFlowActive.get());
    EXPECT_TRUE(vm->canExportSelectedTrack());
}

// The export's master becomes the track's current one: what it reached is what the stage shows, a target
// out of reach included, and a later export that reaches its target clears that.
TEST_F(ViewModelExport, TheStoredMastersLoudnessShortfallIsShown) {
    const auto exportOnce = [&](double target, const char* name) {
        MasteringOptions options = vm->options.get();
        options.loudness = target;
        vm->options = options;
        vm->exportSelectedTrack();
        harness.runAllWork();
        vm->resolveExportFormatSelection(ExportFormat::wav24);
        harness.runAllWork();
        services.fileDialogs.answerSave(destinationFolder.path() / name);
        harness.runAllWork();
        harness.runAllWork();
        ASSERT_TRUE(vm->exportPresentation.get() && vm->exportPresentation.get()->isComplete);
        vm->dismissCompletedExport();
    };
    renderer.shortOfTargetAt = -8.4;
    exportOnce(-7, "loud.wav");
    ASSERT_TRUE(track().hasMasteredAudio);
    EXPECT_EQ(vm->selectedMasterLoudnessShortfall(), (MasterLoudnessShortfall{-8.4, -7}));

    renderer.shortOfTargetAt = std::nullopt;
    exportOnce(-14, "quiet.wav");
    EXPECT_FALSE(vm->selectedMasterLoudnessShortfall());
}

TEST_F(ViewModelExport, CancelAndFailedPassesLeaveNothingBehind) {
    // Cancelled at the format choice.
    vm->exportSelectedTrack();
    harness.runAllWork();
    vm->cancelExport();
    harness.runAllWork();
    EXPECT_FALSE(vm->isExportFlowActive.get());
    EXPECT_FALSE(vm->exportPresentation.get());

    // A failed master pass: an error, no file, no version left loading, the track exportable again.
    renderer.failure = Error("Zantoro.MasteringEngine", 3, "The render failed.");
    vm->exportSelectedTrack();
    harness.runAllWork();
    vm->resolveExportFormatSelection(ExportFormat::wav16);
    harness.runAllWork();
    services.fileDialogs.answerSave(destinationFolder.path() / "x.wav");
    harness.runAllWork();
    harness.runAllWork();
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(vm->presentedError.get());
    EXPECT_FALSE(vm->isExportFlowActive.get());
    EXPECT_TRUE(vm->foregroundMasterVersionRequests->empty());
    EXPECT_TRUE(vm->backgroundMasterVersionProgress->empty());
    EXPECT_FALSE(MasteringStudioViewModel::isBusy(track()));
    EXPECT_TRUE(vm->canExportSelectedTrack());
    // The version picker shows no spinner for the failed pass's version.
    const MasterVersionButtonState passVersion =
        vm->masterVersionButtonStates.get().at(vm->options.get().dynamics);
    EXPECT_EQ(passVersion.availability, MasterVersionAvailability::unavailable);
    EXPECT_FALSE(passVersion.progress);
}

TEST_F(ViewModelExport, OfferedOnlyWhenTheSourceIsThere) {
    const Uuid first = vm->library->at(0).id;
    vm->library.update(first, [&](MasterTrack& track) { track.hasOriginalAudio = false; });
    EXPECT_FALSE(vm->canExportSelectedTrack());
    vm->library.update(first, [&](MasterTrack& track) {
        track.hasOriginalAudio = true;
        track.stage = RenderStage::mastering;
    });
    EXPECT_FALSE(vm->canExportSelectedTrack());
}

}  // namespace
}  // namespace zantoro
