#include <gtest/gtest.h>

#include "engine/encoded_delivery.h"
#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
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
        launch(storeTrack(a, "Night Drive"));
    }
    // A studio on a library holding the one stored song.
    void launch(const nlohmann::json& song) {
        vm.reset();
        test::writeManifest(folders.manifest(), test::storedManifest({song}, a));
        vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
            harness.runtime(), renderer, player, settings, folders.folders(), folders.diagnostics(),
            [this](std::string_view key) { return texts.text(key); }, &texts.localization()});
        vm->store().originalClips[a] = test::sineClip();
        vm->exportFlow().setServices(services.fileDialogs,
                                     [this](const Float32AudioClipPtr& clip, ExportFormat format,
                                            const std::filesystem::path& destination,
                                            const MasteringOptions& options, const PremiumFinishingPack&) {
                                         if (writeFailure) throw *writeFailure;
                                         writes.push_back({format, destination, options, clip});
                                         return ExportReport{};
                                     });
        harness.advance(1s);
    }
    void TearDown() override {
        vm.reset();
        ResourceBundle::setMainForTesting(std::nullopt);
    }
    const MasterTrack& track() { return vm->store().library.get()[0]; }

    struct Write {
        ExportFormat format;
        std::filesystem::path destination;
        MasteringOptions options;
        Float32AudioClipPtr clip;
    };
    const Uuid a = Uuid::random();
    testing::EnglishTexts texts;
    FakePlatformServices services;
    RecordingMasteringService renderer;
    testing::TemporaryFolder destinationFolder;
    std::vector<Write> writes;
    std::optional<Error> writeFailure;  // every file write throws it
};

TEST_F(ViewModelExport, ExportsTheTrackAndStoresItsFreshMaster) {
    // The controls were moved just before: the export writes them back first and renders them.
    MasteringOptions louder = vm->store().options.get();
    louder.loudness = -9;
    vm->store().options = louder;
    ASSERT_TRUE(vm->canExportSelectedTrack());
    vm->exportFlow().exportSelectedTrack();
    harness.runAllWork();
    EXPECT_TRUE(vm->exportFlow().isExportFlowActive().get());
    EXPECT_FALSE(vm->canExportSelectedTrack());
    EXPECT_EQ(track().options, louder);
    ASSERT_TRUE(vm->exportFlow().exportPresentation().get());
    EXPECT_EQ(vm->exportFlow().exportPresentation().get()->formatChoices.size(), 11u);

    vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav24);
    harness.runAllWork();
    ASSERT_TRUE(services.fileDialogs.hasSaveDialog());
    const auto destination = destinationFolder.path() / "night.wav";
    // The track is still selected when the dialog closes: the pass renders its controls as they are then.
    MasteringOptions quieter = louder;
    quieter.loudness = -14;
    vm->store().options = quieter;
    services.fileDialogs.answerSave(destination);
    harness.runAllWork();
    harness.runAllWork();

    ASSERT_EQ(renderer.renderedOptions.size(), 1u);
    EXPECT_EQ(renderer.renderedOptions[0], quieter);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].format, ExportFormat::wav24);
    EXPECT_EQ(writes[0].destination, destination);
    ASSERT_TRUE(vm->exportFlow().exportPresentation().get());
    EXPECT_TRUE(vm->exportFlow().exportPresentation().get()->isComplete);
    // The fresh master is the track's current one, and nothing is left loading.
    EXPECT_TRUE(track().hasMasteredAudio);
    ASSERT_TRUE(track().lastRenderedOptions);
    EXPECT_EQ(*track().lastRenderedOptions, quieter);
    EXPECT_TRUE(vm->store().masteredClips.count(a));
    EXPECT_TRUE(vm->store().foregroundMasterVersionRequests->empty());
    EXPECT_EQ(vm->store().backgroundMasterVersionProgress.get(),
              (std::map<BackgroundMasterVersionRequest, double>{{{a, quieter.dynamics}, 1.0}}));

    vm->exportFlow().dismissCompletedExport();
    EXPECT_FALSE(vm->exportFlow().exportPresentation().get());
    EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
    EXPECT_TRUE(vm->canExportSelectedTrack());
}

// The export's master becomes the track's current one: what it reached is what the stage shows, a target
// out of reach included, and a later export that reaches its target clears that.
TEST_F(ViewModelExport, TheStoredMastersLoudnessShortfallIsShown) {
    const auto exportOnce = [&](double target, const char* name) {
        MasteringOptions options = vm->store().options.get();
        options.loudness = target;
        vm->store().options = options;
        vm->exportFlow().exportSelectedTrack();
        harness.runAllWork();
        vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav24);
        harness.runAllWork();
        services.fileDialogs.answerSave(destinationFolder.path() / name);
        harness.runAllWork();
        harness.runAllWork();
        ASSERT_TRUE(vm->exportFlow().exportPresentation().get() &&
                    vm->exportFlow().exportPresentation().get()->isComplete);
        vm->exportFlow().dismissCompletedExport();
    };
    renderer.shortOfTargetAt = -8.4;
    exportOnce(-7, "loud.wav");
    ASSERT_TRUE(track().hasMasteredAudio);
    EXPECT_EQ(vm->masterVersions().selectedMasterLoudnessShortfall(), (MasterLoudnessShortfall{-8.4, -7}));

    renderer.shortOfTargetAt = std::nullopt;
    exportOnce(-14, "quiet.wav");
    EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());
}

TEST_F(ViewModelExport, CancelAndFailedPassesLeaveNothingBehind) {
    // Cancelled at the format choice.
    vm->exportFlow().exportSelectedTrack();
    harness.runAllWork();
    vm->exportFlow().cancelExport();
    harness.runAllWork();
    EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
    EXPECT_FALSE(vm->exportFlow().exportPresentation().get());

    // A failed master pass: an error, no file, no version left loading, the track exportable again.
    renderer.failure = Error("Zantoro.MasteringEngine", 3, "The render failed.");
    vm->exportFlow().exportSelectedTrack();
    harness.runAllWork();
    vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav16);
    harness.runAllWork();
    services.fileDialogs.answerSave(destinationFolder.path() / "x.wav");
    harness.runAllWork();
    harness.runAllWork();
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(vm->store().presentedError.get());
    EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
    EXPECT_TRUE(vm->store().foregroundMasterVersionRequests->empty());
    EXPECT_TRUE(vm->store().backgroundMasterVersionProgress->empty());
    EXPECT_FALSE(StudioStore::isBusy(track()));
    EXPECT_TRUE(vm->canExportSelectedTrack());
    // The version picker shows no spinner for the failed pass's version.
    const MasterVersionButtonState passVersion =
        vm->masterVersions().masterVersionButtonStates.get().at(vm->store().options.get().dynamics);
    EXPECT_EQ(passVersion.availability, MasterVersionAvailability::unavailable);
    EXPECT_FALSE(passVersion.progress);
}

// The export's master cannot be stored in the library (a folder stands where its file goes): the file is
// still exported, but the track keeps what it had, its master and the options that master was made with,
// in memory and in the library saved next, and the user is told.
TEST_F(ViewModelExport, AMasterThatCannotBeStoredIsNotClaimed) {
    for (const bool hadMaster : {false, true}) {
        SCOPED_TRACE(hadMaster ? "with an earlier master" : "without a master");
        auto song = storeTrack(a, "Night Drive");
        song["options"]["loudness"] = -16.0;
        if (hadMaster) {
            // An earlier master under another name, so that the new one's file can be blocked.
            const std::string older = a.text() + "-older-master.float32.wav";
            test::writeClipFile(*test::sineClip(1.0, 0.3), folders.audio() / older);
            song["hasMasteredAudio"] = true;
            song["masteredFilename"] = older;
            song["lastRenderedOptions"] = song["options"];
        }
        launch(song);
        finishLibraryWork();
        std::filesystem::create_directories(folders.audio() / (a.text() + "-master.float32.wav") / "blocked");
        ASSERT_EQ(track().hasMasteredAudio, hadMaster);

        MasteringOptions louder = track().options;
        louder.loudness = -9;
        vm->store().options = louder;
        vm->exportFlow().exportSelectedTrack();
        harness.runAllWork();
        vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav24);
        harness.runAllWork();
        // The controls' change is the track's own by now; the pass starts when the destination is chosen.
        const MasterTrack before = track();
        services.fileDialogs.answerSave(destinationFolder.path() / "night.wav");
        harness.runAllWork();
        finishLibraryWork();
        harness.runAllWork();

        // The export itself is done.
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_TRUE(vm->exportFlow().exportPresentation().get());
        EXPECT_TRUE(vm->exportFlow().exportPresentation().get()->isComplete);
        // The track claims nothing of the new master.
        EXPECT_EQ(track().stage, before.stage);
        EXPECT_EQ(track().progress, before.progress);
        EXPECT_EQ(track().lastRenderNote, before.lastRenderNote);
        EXPECT_EQ(track().hasMasteredAudio, hadMaster);
        EXPECT_EQ(track().lastRenderedOptions, before.lastRenderedOptions);
        EXPECT_EQ(track().metrics, before.metrics);
        if (vm->store().masteredClips.count(a)) EXPECT_NE(vm->store().masteredClips.at(a), writes[0].clip);
        EXPECT_EQ(
            vm->store().audioReferences.at(a).masteredFilename,
            before.hasMasteredAudio ? std::optional(a.text() + "-older-master.float32.wav") : std::nullopt);
        EXPECT_FALSE(vm->store().backgroundMasterVersionProgress->count({a, louder.dynamics}));
        EXPECT_TRUE(vm->store().foregroundMasterVersionRequests->empty());
        EXPECT_FALSE(vm->masterVersions().selectedMasterLoudnessShortfall());
        // Told, and the alert is not lost behind the export's own end.
        ASSERT_TRUE(vm->store().presentedError.get());
        EXPECT_EQ(vm->store().presentedError.get()->title, "Couldn't Save the Library");
        EXPECT_NE(vm->store().presentedError.get()->message.find("Night Drive"), std::string::npos);

        // What is saved says what the stored master is.
        vm->exportFlow().dismissCompletedExport();
        ASSERT_TRUE(saveLibrary());
        const auto saved = PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
        ASSERT_EQ(saved.tracks.size(), 1u);
        EXPECT_EQ(saved.tracks[0].lastRenderedOptions, before.lastRenderedOptions);
        EXPECT_EQ(saved.tracks[0].masteredFilename, vm->store().audioReferences.at(a).masteredFilename);
        EXPECT_FALSE(saved.tracks[0].renderFailed.value_or(false));
        std::filesystem::remove_all(folders.audio() / (a.text() + "-master.float32.wav"));
        vm->store().presentedError = std::nullopt;
        writes.clear();
    }
}

// The list draws a failed song in red with its note. After a failed export, the controls moved and moved
// back (or the selection leaving for an imported song) write the live options back: the note must still
// say why the song failed, never that its master is ready.
TEST_F(ViewModelExport, AFailedExportKeepsItsNoteWhenTheControlsAreWrittenBack) {
    const std::string exportFailed = texts.text("renderNote.exportFailed");
    const auto exportOnce = [&](const char* name) {
        vm->exportFlow().exportSelectedTrack();
        harness.runAllWork();
        vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav24);
        harness.runAllWork();
        services.fileDialogs.answerSave(destinationFolder.path() / name);
        harness.runAllWork();
        finishLibraryWork();
        harness.runAllWork();
        if (vm->exportFlow().exportPresentation().get()) vm->exportFlow().dismissCompletedExport();
        vm->store().presentedError = std::nullopt;
    };
    exportOnce("first.wav");
    ASSERT_TRUE(track().hasMasteredAudio);
    ASSERT_EQ(track().lastRenderedOptions, vm->store().options.get());

    struct Failure {
        const char* name;
        bool inThePass;  // else the file write fails
    };
    for (const Failure failure : {Failure{"file write", false}, Failure{"master pass", true}}) {
        SCOPED_TRACE(failure.name);
        if (failure.inThePass)
            renderer.failure = Error("Zantoro.MasteringEngine", 3, "The render failed.");
        else
            writeFailure = Error("Zantoro.Export", 5, "The disk is full.");
        exportOnce("second.wav");
        renderer.failure = std::nullopt;
        writeFailure = std::nullopt;
        if (failure.inThePass) {
            ASSERT_EQ(track().stage, RenderStage::failed);
            ASSERT_EQ(track().lastRenderNote, exportFailed);
        }
        const MasteringOptions rendered = *track().lastRenderedOptions;
        MasteringOptions moved = rendered;
        moved.loudness = rendered.loudness + 2;
        for (const MasteringOptions& options : {moved, rendered}) {
            vm->store().options = options;
            harness.advance(1s);
            vm->flushPendingChanges();
            // One state: red with the failure's note, or neither.
            if (track().stage == RenderStage::failed)
                EXPECT_EQ(track().lastRenderNote, exportFailed);
            else
                EXPECT_NE(track().lastRenderNote, exportFailed);
        }
    }
}

// The pass made and stored the song's fresh master, then the file could not be written: the export failed,
// the song did not. It keeps its new master, is not marked failed in memory or in the library, and choosing
// it again renders nothing.
TEST_F(ViewModelExport, AFileThatCannotBeWrittenIsTheExportsFailureNotTheMasters) {
    writeFailure = Error("POSIX", 28, "No space left on device");
    vm->exportFlow().exportSelectedTrack();
    harness.runAllWork();
    vm->exportFlow().resolveExportFormatSelection(ExportFormat::wav24);
    harness.runAllWork();
    services.fileDialogs.answerSave(destinationFolder.path() / "night.wav");
    harness.runAllWork();
    finishLibraryWork();
    harness.runAllWork();

    ASSERT_EQ(renderer.renderedOptions.size(), 1u);
    ASSERT_TRUE(vm->store().presentedError.get());
    EXPECT_EQ(vm->store().presentedError.get()->title, texts.text("error.exportFailed.title"));
    EXPECT_FALSE(vm->store().presentedError.get()->message.empty());
    EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
    EXPECT_EQ(track().stage, RenderStage::ready);
    EXPECT_TRUE(track().hasMasteredAudio);
    EXPECT_EQ(track().lastRenderedOptions, renderer.renderedOptions[0]);
    EXPECT_TRUE(vm->canExportSelectedTrack());

    vm->selectTrack(a);  // chosen again
    harness.advance(1s);
    harness.runAllWork();
    EXPECT_EQ(renderer.renderedOptions.size(), 1u);
    ASSERT_TRUE(saveLibrary());
    const auto saved = PersistedLibraryManifest::fromFileBytes(readWholeFile(folders.manifest()));
    ASSERT_EQ(saved.tracks.size(), 1u);
    EXPECT_FALSE(saved.tracks[0].renderFailed.value_or(false));
    EXPECT_TRUE(saved.tracks[0].masteredFilename);
}

TEST_F(ViewModelExport, OfferedOnlyWhenTheSourceIsThere) {
    const Uuid first = vm->store().library->at(0).id;
    vm->store().library.update(first, [&](MasterTrack& track) { track.hasOriginalAudio = false; });
    EXPECT_FALSE(vm->canExportSelectedTrack());
    vm->store().library.update(first, [&](MasterTrack& track) {
        track.hasOriginalAudio = true;
        track.stage = RenderStage::mastering;
    });
    EXPECT_FALSE(vm->canExportSelectedTrack());
}

}  // namespace
}  // namespace zantoro
