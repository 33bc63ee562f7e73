#include "studio/export/export_flow.h"

#include <cerrno>
#include <future>
#include <map>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/support/temporary_folder.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/library/disk_problem_text.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/english_texts.h"
#include "studio/support/export_flow_fakes.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;
using testing::exportTestClip;
namespace fs = std::filesystem;

class FakeMasteringService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions options,
                                           PremiumFinishingPack,
                                           MasteringProgressCallback progress) override {
        renderedOptions.push_back(options);
        this->progress = progress;
        progress(1, "Queued for local mastering", 0.04);  // the engine's first report, on the caller's thread
        std::promise<MasterRenderResult> promise;
        if (failure)
            promise.set_exception(std::make_exception_ptr(*failure));
        else
            promise.set_value(MasterRenderResult{masterClip, MasterMetrics{-18, -12, -1.2, 8, 50, 70},
                                                 "4.2 MB", "Local Mastering Engine"});
        return promise.get_future();
    }

    Float32AudioClipPtr masterClip = exportTestClip(true, 0.9);
    std::optional<Error> failure;
    std::vector<MasteringOptions> renderedOptions;
    MasteringProgressCallback progress;
};

class ExportFlowTest : public ::testing::Test {
public:
    ExportFlowTest()
        : host(harness.runtime(), service, texts.localization()),
          flow(host.dependencies(texts.localization()), host.events()) {
        flow.setServices(services.fileDialogs,
                         [this](const Float32AudioClipPtr& master, ExportFormat format,
                                const std::filesystem::path& destination, const MasteringOptions& options,
                                const PremiumFinishingPack&) {
                             writes.push_back({master, format, destination, options});
                             if (writeFails) throw Error("Zantoro.Export", 1, "FFmpeg export failed.");
                             return report;
                         });
        // The destination's folder is made up: it takes the file.
        flow.setDestinationWriteProbe([](const std::filesystem::path&) { return 0; });
    }

    // Runs everything that is ready: posted steps, due timers and pool jobs.
    void settle() { harness.runAllWork(); }

    // Starts an export and brings it to the format choice.
    void startToFormatChoice() {
        flow.exportSelectedTrack();
        settle();
        ASSERT_TRUE(flow.isWaitingForFormat());
    }
    void chooseFormatAndDestination(ExportFormat format = ExportFormat::mp3_320) {
        flow.resolveExportFormatSelection(format);
        settle();
        ASSERT_TRUE(services.fileDialogs.hasSaveDialog());
        services.fileDialogs.answerSave(destination);
        harness.runUntilIdle();  // up to the pass's wait for the engine
    }

    struct Write {
        Float32AudioClipPtr master;
        ExportFormat format;
        std::filesystem::path destination;
        MasteringOptions options;
    };

    testing::EnglishTexts texts;
    RuntimeHarness harness;
    FakePlatformServices services;
    FakeMasteringService service;
    testing::ExportWorld host;
    ExportReport report;
    bool writeFails = false;
    std::vector<Write> writes;
    const std::filesystem::path destination = "/home/me/Music/Night_Drive-MASTERED-MP3-320.mp3";
    ExportFlow flow;
    Published<std::optional<ExportProgressPresentation>>& presentation = flow.exportPresentation();
    Published<bool>& isActive = flow.isExportFlowActive();
};

TEST_F(ExportFlowTest, GuardsBeforeAnAttemptStarts) {
    // Nothing selected: nothing starts and nothing is said, but pending control changes were written.
    host.selectedID = std::nullopt;
    flow.exportSelectedTrack();
    EXPECT_EQ(host.flushes, 1);
    EXPECT_TRUE(host.banners.empty());
    EXPECT_FALSE(isActive.get());

    host.selectedID = host.track().id;
    for (RenderStage busy :
         {RenderStage::uploading, RenderStage::analyzing, RenderStage::mastering, RenderStage::encoding}) {
        host.editTrack([&](MasterTrack& track) { track.stage = busy; });
        flow.exportSelectedTrack();
        ASSERT_FALSE(host.banners.empty());
        EXPECT_EQ(host.banners.back().text, "Wait until the song has finished processing, then export");
        EXPECT_EQ(host.banners.back().systemImage, "hourglass");
        EXPECT_FALSE(canExportTrack(&host.track(), false));
    }
    host.editTrack([](MasterTrack& track) { track.stage = RenderStage::failed; });

    // A stored master alone cannot be exported: every export is mastered afresh from the source.
    host.editTrack([](MasterTrack& track) {
        track.hasOriginalAudio = false;
        track.hasMasteredAudio = true;
    });
    EXPECT_FALSE(canExportTrack(&host.track(), false));
    flow.exportSelectedTrack();
    EXPECT_EQ(host.banners.back().text, "Import the song's audio before exporting");
    EXPECT_FALSE(isActive.get());
    EXPECT_FALSE(presentation.get());

    host.editTrack([](MasterTrack& track) { track.hasOriginalAudio = true; });
    EXPECT_TRUE(canExportTrack(&host.track(), false));
    EXPECT_FALSE(canExportTrack(&host.track(), true));
    flow.exportSelectedTrack();
    EXPECT_TRUE(isActive.get());
    const std::size_t banners = host.banners.size();
    flow.exportSelectedTrack();
    ASSERT_EQ(host.banners.size(), banners + 1);
    EXPECT_EQ(host.banners.back().text, "An export is already running");
    EXPECT_EQ(host.flushes, 8);
}

TEST_F(ExportFlowTest, ExportsEndToEndWithProgressAndTheWrittenFile) {
    const Uuid earlier = Uuid::random();
    presentation =
        ExportProgressPresentation{earlier, "Export Complete", "", 1.0, "checkmark.circle.fill", true};
    flow.exportSelectedTrack();
    ASSERT_TRUE(presentation.get());
    const Uuid id = presentation.get()->id;
    EXPECT_NE(id, earlier);  // a fresh attempt replaces a completed overlay
    EXPECT_EQ(presentation.get()->progress, 0.03);
    EXPECT_EQ(flow.activeExportID(), id);

    settle();
    EXPECT_EQ(presentation.get()->title, "Choose a Format");
    EXPECT_EQ(presentation.get()->formatChoices.size(), 11u);
    EXPECT_TRUE(presentation.get()->canCancel);

    flow.resolveExportFormatSelection(ExportFormat::mp3_320);
    settle();
    EXPECT_EQ(presentation.get()->detail, "Choose where to save the MP3 320 kbps file.");
    ASSERT_TRUE(services.fileDialogs.hasSaveDialog());
    const SaveFileRequest& request = services.fileDialogs.saveRequest();
    EXPECT_EQ(request.suggestedName, "Night_Drive-MASTERED-MP3-320.mp3");
    EXPECT_EQ(request.defaultSuffix, "mp3");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].patterns, std::vector<std::string>{"*.mp3"});
    // The dialog says what it saves.
    EXPECT_EQ(request.title, "Export Master as MP3 320 kbps");
    EXPECT_EQ(request.acceptLabel, "Export");
    EXPECT_EQ(request.purpose, FileDialogPurpose::exportAudio);

    services.fileDialogs.answerSave(destination);
    harness.runUntilIdle();
    // The pass has started: the track, its version button and the overlay show it.
    EXPECT_EQ(host.track().stage, RenderStage::uploading);
    EXPECT_EQ(host.track().lastRenderNote, "Queued for local mastering");
    const BackgroundMasterVersionRequest pass{host.track().id, DynamicsStyle::punchier};
    EXPECT_EQ(host.store.foregroundMasterVersionRequests.get().at(host.track().id), pass);
    EXPECT_EQ(presentation.get()->title, "Mastering for Export");
    EXPECT_EQ(presentation.get()->destinationURL, destination);
    EXPECT_TRUE(presentation.get()->showsProgressBar());
    EXPECT_EQ(host.loadedPacks, std::vector<DynamicsStyle>{DynamicsStyle::punchier});
    ASSERT_EQ(service.renderedOptions.size(), 1u);
    EXPECT_EQ(service.renderedOptions[0], host.options.get());

    service.progress(3, "Shaping the master", 0.5);
    harness.runUntilIdle();
    EXPECT_NEAR(presentation.get()->progress, 0.43, 1e-12);
    EXPECT_EQ(presentation.get()->detail,
              "The song is mastered first, then written in the format you choose.");
    EXPECT_EQ(presentation.get()->systemImage, "slider.horizontal.3");
    EXPECT_EQ(host.track().progress, 0.5);
    EXPECT_EQ(host.store.backgroundMasterVersionProgress.get().at(pass), 0.5);

    settle();  // the engine's result, the stored master, the write, the completion
    EXPECT_EQ(host.track().stage, RenderStage::ready);
    EXPECT_EQ(host.track().lastRenderedOptions, host.options.get());
    EXPECT_EQ(host.track().lastRenderNote, "Mastered by the Local Mastering Engine for this export.");
    EXPECT_EQ(host.track().fileSize, "4.2 MB");
    EXPECT_EQ(host.store.backgroundMasterVersionProgress.get().at(pass), 1.0);
    EXPECT_FALSE(host.store.foregroundMasterVersionRequests.get().contains(host.track().id));
    EXPECT_EQ(host.masterFiles.written.size(), 1u);
    EXPECT_EQ(host.saves, 1);
    EXPECT_EQ(host.afterStored, std::vector<Uuid>{host.track().id});
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].master, service.masterClip);
    EXPECT_EQ(writes[0].format, ExportFormat::mp3_320);
    EXPECT_EQ(writes[0].destination, destination);

    ASSERT_TRUE(presentation.get());
    EXPECT_TRUE(presentation.get()->isComplete);
    EXPECT_EQ(presentation.get()->progress, 1.0);
    EXPECT_EQ(presentation.get()->detail, "Night_Drive-MASTERED-MP3-320.mp3 was saved in /home/me/Music.");
    ASSERT_FALSE(host.banners.empty());
    EXPECT_EQ(host.banners.back().text, "Saved Night_Drive-MASTERED-MP3-320.mp3");
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(isActive.get());
    EXPECT_FALSE(flow.activeExportID());

    // Cancelling after completion leaves the completed overlay; done clears it.
    flow.cancelExport();
    EXPECT_TRUE(presentation.get());
    flow.dismissCompletedExport();
    EXPECT_FALSE(presentation.get());
}

// Only a folder that took the file is where the next export's dialog opens: not one the check refused (a
// system folder, a full disk), not one whose write failed, and not before the write is over.
TEST_F(ExportFlowTest, OnlyAFolderThatTookTheFileIsWhereTheNextExportOpens) {
    struct Case {
        const char* name;
        fs::path destination;
        int probe;
        bool writeFails;
        std::string told;
    };
    const std::vector<Case> cases{
        {"a folder that takes no file", destination, ENOENT, false,
         texts.text("error.exportFolderTakesNoFile", {{"folder", "/home/me/Music"}})},
        {"a full disk", destination, ENOSPC, false, kDiskFullText},
        // Root can make files in /dev; the export is refused there all the same, untried.
        {"a system folder that would take the file", "/dev/Night_Drive.mp3", 0, false,
         texts.text("error.exportFolderTakesNoFile", {{"folder", "/dev"}})},
        {"a write that failed", destination, 0, true, "FFmpeg export failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.errors.clear();
        writeFails = c.writeFails;
        std::vector<fs::path> probed;
        flow.setDestinationWriteProbe([&](const fs::path& temporary) {
            probed.push_back(temporary);
            return c.probe;
        });
        startToFormatChoice();
        flow.resolveExportFormatSelection(ExportFormat::mp3_320);
        settle();
        services.fileDialogs.answerSave(c.destination);
        settle();
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].message, c.told);
        EXPECT_EQ(probed.size(), c.destination.parent_path() == "/dev" ? 0u : 1u);
        EXPECT_TRUE(services.fileDialogs.writtenFiles.empty());
        EXPECT_FALSE(isActive.get());
    }

    writeFails = false;
    flow.setDestinationWriteProbe([](const fs::path&) { return 0; });
    startToFormatChoice();
    chooseFormatAndDestination();
    EXPECT_EQ(host.track().stage, RenderStage::uploading);
    EXPECT_TRUE(services.fileDialogs.writtenFiles.empty()) << "kept before the file was written";
    settle();
    ASSERT_EQ(writes.size(), 2u);  // the failed write, and this one
    using Written = std::pair<FileDialogPurpose, fs::path>;
    EXPECT_EQ(services.fileDialogs.writtenFiles,
              (std::vector<Written>{{FileDialogPurpose::exportAudio, destination}}));
}

TEST_F(ExportFlowTest, ACompletionAboveTheCeilingSaysSo) {
    report.achievedTruePeakDbtp = -0.62;
    report.ceilingDbtp = -1.0;
    report.meetsTruePeakCeiling = false;
    report.warning = "The exported file peaks at -0.62 dBTP, above the -1.00 dBTP ceiling.";
    startToFormatChoice();
    chooseFormatAndDestination(ExportFormat::m4a_128);
    settle();
    ASSERT_TRUE(presentation.get());
    EXPECT_TRUE(presentation.get()->isComplete);
    EXPECT_EQ(presentation.get()->detail,
              "Night_Drive-MASTERED-MP3-320.mp3 was saved in /home/me/Music. Its true peak is -0.62 dBTP, "
              "above the "
              "-1.00 dBTP ceiling.");
    EXPECT_EQ(presentation.get()->systemImage, "exclamationmark.triangle.fill");
    EXPECT_EQ(host.banners.back().text,
              "Saved Night_Drive-MASTERED-MP3-320.mp3, but its true peak of -0.62 dBTP is above the ceiling");
}

TEST_F(ExportFlowTest, NoFormatOrNoDestinationEndsQuietly) {
    startToFormatChoice();
    flow.resolveExportFormatSelection(std::nullopt);
    settle();
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());
    EXPECT_TRUE(host.errors.empty());

    startToFormatChoice();  // a new export starts at once
    flow.resolveExportFormatSelection(ExportFormat::wav24);
    settle();
    services.fileDialogs.answerSave(std::nullopt);
    settle();
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(service.renderedOptions.empty());
    EXPECT_EQ(host.track().stage, RenderStage::ready);
}

// The hidden temporary the file will be written through is tried where it goes, before the pass: a place
// that cannot take it is told in plain words, whatever the reason, and nothing is mastered or written.
TEST_F(ExportFlowTest, APlaceThatCannotTakeTheFileIsToldBeforeThePass) {
    struct Case {
        int reason;
        std::string message;
    };
    const std::vector<Case> cases{
        // Read-only media, and a folder that is not the user's to write.
        {EROFS, texts.text("error.exportFolderNotWritable", {{"folder", "/home/me/Music"}})},
        {EACCES, texts.text("error.exportFolderNotWritable", {{"folder", "/home/me/Music"}})},
        // A folder that looks writable but takes no file (a system folder), or vanished meanwhile.
        {ENOENT, texts.text("error.exportFolderTakesNoFile", {{"folder", "/home/me/Music"}})},
        {EINVAL, texts.text("error.exportFolderTakesNoFile", {{"folder", "/home/me/Music"}})},
        // A full disk, as the disk alerts say it.
        {ENOSPC, kDiskFullText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        host.errors.clear();
        std::vector<std::filesystem::path> probed;
        flow.setDestinationWriteProbe([&](const std::filesystem::path& temporary) {
            probed.push_back(temporary);
            return c.reason;
        });
        startToFormatChoice();
        chooseFormatAndDestination();
        settle();
        // The temporary beside the user's file, hidden, named for it and unlike any other.
        ASSERT_EQ(probed.size(), 1u);
        EXPECT_EQ(probed[0].parent_path(), destination.parent_path());
        EXPECT_EQ(probed[0].filename().string().rfind("." + destination.filename().string() + ".zantoro-", 0),
                  0u);
        EXPECT_TRUE(DeletionJournal::isExportTemporaryName(probed[0].filename().string()));
        ASSERT_EQ(host.errors.size(), 1u);
        EXPECT_EQ(host.errors[0].title, "Export Failed");
        EXPECT_EQ(host.errors[0].message, c.message);
        EXPECT_EQ(host.errors[0].message.find("No such file"), std::string::npos);
        // Nothing was mastered or written, and the song is as it was.
        EXPECT_TRUE(service.renderedOptions.empty());
        EXPECT_TRUE(writes.empty());
        EXPECT_EQ(host.track().stage, RenderStage::ready);
        EXPECT_FALSE(presentation.get());
        EXPECT_FALSE(isActive.get());
    }
    // A place that can take the file goes on to the pass.
    flow.setDestinationWriteProbe([](const std::filesystem::path&) { return 0; });
    startToFormatChoice();
    chooseFormatAndDestination();
    EXPECT_EQ(service.renderedOptions.size(), 1u);
}

TEST(ExportDestinationCheck, TheProbesLeaveNothingBehindAndSayWhyAFileCannotBeMade) {
    testing::TemporaryFolder folder;
    EXPECT_EQ(probeFolderForWriting(folder.path()), 0);
    const auto temporary = DeletionJournal::exportTemporaryFor(folder.path() / "a.wav");
    EXPECT_EQ(probeFileForWriting(temporary), 0);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    EXPECT_EQ(probeFolderForWriting(folder.path() / "gone"), ENOENT);
    EXPECT_EQ(probeFileForWriting(folder.path() / "gone" / ".a.wav.zantoro-x"), ENOENT);
    // A file already there under the temporary's name is never taken over.
    writeFileAtomically(temporary, "someone's");
    EXPECT_EQ(probeFileForWriting(temporary), EEXIST);
    EXPECT_EQ(readWholeFile(temporary), "someone's");

    testing::EnglishTexts texts;
    // A system folder looks like any other in the save dialog, and takes no file: said in plain words.
    const fs::path system = "/proc/Night_Drive.wav";
    const int refused = probeFileForWriting(DeletionJournal::exportTemporaryFor(system));
    ASSERT_NE(refused, 0);
    const auto told = exportDestinationProblem(system, refused, texts.localization());
    ASSERT_TRUE(told);
    EXPECT_NE(told->find("/proc"), std::string::npos) << *told;
    EXPECT_EQ(told->find("No such file"), std::string::npos) << *told;

    EXPECT_FALSE(exportDestinationProblem(folder.path() / "a.wav", 0, texts.localization()));
    EXPECT_EQ(exportDestinationProblem(folder.path() / "gone" / "a.wav", ENOENT, texts.localization()),
              texts.text("error.exportFolderTakesNoFile", {{"folder", (folder.path() / "gone").string()}}));
    EXPECT_EQ(exportDestinationProblem(folder.path() / "a.wav", ENOSPC, texts.localization()), kDiskFullText);
    EXPECT_EQ(exportDestinationProblem(folder.path() / "a.wav", EROFS, texts.localization()),
              texts.text("error.exportFolderNotWritable", {{"folder", folder.path().string()}}));
}

TEST_F(ExportFlowTest, CancellingWhileTheSourceIsPreparedEndsQuietly) {
    host.holdSource = true;
    flow.exportSelectedTrack();
    settle();
    EXPECT_EQ(presentation.get()->title, "Preparing Audio");
    flow.cancelExport();
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());
    host.sourceGate.resolve(true);
    settle();
    EXPECT_FALSE(presentation.get());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(flow.isWaitingForFormat());
    EXPECT_EQ(host.track().stage, RenderStage::ready);
}

TEST_F(ExportFlowTest, CancellingDuringTheFormatChoiceOrTheSaveDialogEndsQuietly) {
    startToFormatChoice();
    flow.cancelExport();
    settle();
    EXPECT_FALSE(flow.isWaitingForFormat());
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());

    startToFormatChoice();
    flow.resolveExportFormatSelection(ExportFormat::wav16);
    settle();
    ASSERT_TRUE(services.fileDialogs.hasSaveDialog());
    flow.cancelExport();
    settle();
    EXPECT_FALSE(presentation.get());
    services.fileDialogs.answerSave(destination);  // the dialog answers after the attempt ended
    settle();
    EXPECT_TRUE(service.renderedOptions.empty());
    EXPECT_TRUE(writes.empty());
    EXPECT_TRUE(host.errors.empty());
    EXPECT_FALSE(isActive.get());
}

TEST_F(ExportFlowTest, CancellingDuringThePassStillStoresTheMasterAndWritesTheFile) {
    startToFormatChoice();
    chooseFormatAndDestination();
    ASSERT_EQ(host.track().stage, RenderStage::uploading);
    flow.cancelExport();
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());
    settle();
    EXPECT_EQ(host.track().stage, RenderStage::ready);  // the pass was not interrupted
    EXPECT_EQ(writes.size(), 1u);
    EXPECT_FALSE(presentation.get());  // the overlay stays closed
    EXPECT_FALSE(isActive.get());
    EXPECT_EQ(host.banners.back().text, "Saved Night_Drive-MASTERED-MP3-320.mp3");  // the file exists
    EXPECT_TRUE(host.errors.empty());
}

// The library keeps the previous master when the pass's own cannot be stored: the song says again what it
// said before the pass (not the new master's options or note), an alert says so, and the export still
// writes its file.
TEST_F(ExportFlowTest, APassWhoseMasterCannotBeStoredStillWritesTheFile) {
    host.editTrack([](MasterTrack& track) { track.lastRenderNote = "Mastered earlier"; });
    const MasterTrack before = host.track();
    host.masterFiles.fails = true;
    startToFormatChoice();
    chooseFormatAndDestination();
    settle();
    EXPECT_EQ(host.masterFiles.written.size(), 1u);
    EXPECT_EQ(host.track().stage, before.stage);
    EXPECT_EQ(host.track().lastRenderNote, "Mastered earlier");
    EXPECT_EQ(host.track().lastRenderedOptions, before.lastRenderedOptions);
    EXPECT_EQ(host.saves, 0);
    EXPECT_TRUE(host.afterStored.empty());
    EXPECT_TRUE(host.store.backgroundMasterVersionProgress.get().empty());
    EXPECT_TRUE(host.store.foregroundMasterVersionRequests.get().empty());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_NE(host.errors[0].message.find("could not be stored in the library"), std::string::npos);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(presentation.get() && presentation.get()->isComplete);
}

TEST_F(ExportFlowTest, ATrackRemovedWhileItsAudioIsPreparedEndsWithoutAnAlert) {
    host.holdSource = true;
    flow.exportSelectedTrack();
    settle();
    host.library.remove(host.track().id);
    host.sourceGate.resolve(true);
    settle();
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(ExportFlowTest, TheExportRendersTheExportedTracksOwnOptions) {
    MasterTrack other;
    other.id = Uuid::random();
    other.name = "Other";
    other.options.loudness = -8;
    host.library.insert(host.library.size(), other);
    startToFormatChoice();
    // The selection moves to another track while the format is chosen.
    host.selectedID = other.id;
    host.options = other.options;
    chooseFormatAndDestination();
    ASSERT_EQ(service.renderedOptions.size(), 1u);
    EXPECT_EQ(service.renderedOptions[0], host.track().options);
    settle();
    EXPECT_EQ(writes.at(0).options, host.library.get().front().lastRenderedOptions.value());
    EXPECT_EQ(host.library.get().front().lastRenderedOptions->loudness, -12);
}

struct FailureCase {
    const char* name;
    std::function<void(ExportFlowTest&)> arrange;
    std::string message;
};

void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class ExportFlowFailureTest : public ExportFlowTest, public ::testing::WithParamInterface<FailureCase> {};

// Every failure is alerted; the track is marked failed unless its fresh master was made and stored (a file
// that cannot be written is the export's failure, not the master's).
TEST_P(ExportFlowFailureTest, AFailureIsAlertedAndMarksTheTrackOnlyWhenItsMasterFailed) {
    GetParam().arrange(*this);
    flow.exportSelectedTrack();
    settle();
    if (flow.isWaitingForFormat()) {
        flow.resolveExportFormatSelection(ExportFormat::mp3_320);
        settle();
        services.fileDialogs.answerSave(destination);
        settle();
    }
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].title, "Export Failed");
    EXPECT_EQ(host.errors[0].message, GetParam().message);
    if (std::string(GetParam().name) == "WriteFails") {
        EXPECT_EQ(host.track().stage, RenderStage::ready);
        EXPECT_EQ(host.track().progress, 1);
        EXPECT_TRUE(host.track().hasMasteredAudio);
    } else {
        EXPECT_EQ(host.track().stage, RenderStage::failed);
        EXPECT_EQ(host.track().progress, 0);
        EXPECT_EQ(host.track().lastRenderNote, "Export failed");
    }
    EXPECT_FALSE(presentation.get());
    EXPECT_FALSE(isActive.get());
    EXPECT_FALSE(flow.activeExportID());
    EXPECT_EQ(host.masterFiles.written.size(), std::string(GetParam().name) == "WriteFails" ? 1u : 0u);
    // No version button is left loading (a stored master's version is complete), and no foreground request
    // is left behind.
    for (const auto& [request, progress] : host.store.backgroundMasterVersionProgress.get())
        EXPECT_EQ(progress, 1.0);
    EXPECT_TRUE(host.store.foregroundMasterVersionRequests.get().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExportFlowFailureTest,
    ::testing::Values(
        FailureCase{"SourceUnavailable", [](ExportFlowTest& t) { t.host.sourceAvailable = false; },
                    "Import the song's audio before exporting"},
        FailureCase{"SourceGoneAfterTheDialog",
                    [](ExportFlowTest& t) {
                        t.host.originals[t.host.track().id] =
                            exportTestClip(false);  // only a window is resident
                    },
                    "Import the song's audio before exporting"},
        FailureCase{"PackMissing", [](ExportFlowTest& t) { t.host.packFails = true; },
                    "The Punchy finishing pack is missing."},
        FailureCase{"EngineFails",
                    [](ExportFlowTest& t) {
                        t.service.failure = Error("Zantoro.Engine", 7, "The master could not be made.");
                    },
                    "The master could not be made."},
        FailureCase{"WriteFails", [](ExportFlowTest& t) { t.writeFails = true; }, "FFmpeg export failed."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ExportFlowTest, ThePassRefusesBeforeChangingAnything) {
    const Uuid missing = Uuid::random();
    struct Case {
        const char* name;
        std::function<Uuid()> arrange;
        int code;
    };
    const Case cases[] = {
        {"not in the library", [&] { return missing; }, 1},
        {"source only partly resident",
         [&] {
             host.originals[host.track().id] = exportTestClip(false);
             return host.track().id;
         },
         2},
        {"busy",
         [&] {
             host.originals[host.track().id] = exportTestClip();
             host.editTrack([](MasterTrack& track) { track.stage = RenderStage::analyzing; });
             return host.track().id;
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Uuid id = c.arrange();
        auto task = spawn(harness.runtime(),
                          flow.ensureMasterReadyForExport(id, host.options.get(), std::nullopt, {}));
        settle();
        ASSERT_TRUE(task.isFinished());
        try {
            std::rethrow_exception(task.error());
        } catch (const Error& error) {
            EXPECT_EQ(error.domain, "Zantoro.Export");
            EXPECT_EQ(error.code, c.code);
        }
        EXPECT_TRUE(service.renderedOptions.empty());
        EXPECT_TRUE(host.store.foregroundMasterVersionRequests.get().empty());
    }
}

TEST_F(ExportFlowTest, ProgressReportsOfOtherAttemptsOrAfterThePassTouchOnlyWhatIsTheirs) {
    startToFormatChoice();
    chooseFormatAndDestination();
    // Another attempt's overlay is shown: reports change only the track and the version progress.
    const ExportProgressPresentation foreign{Uuid::random(), "Other", "", 0.5, "folder"};
    presentation = foreign;
    service.progress(2, "Analyzing the source", 0.25);
    harness.runUntilIdle();
    EXPECT_EQ(presentation.get(), foreign);
    EXPECT_EQ(host.track().stage, RenderStage::analyzing);

    // A report with a fraction that is not a number shows as no progress.
    service.progress(2, "Analyzing the source", std::numeric_limits<double>::quiet_NaN());
    harness.runUntilIdle();
    EXPECT_EQ(host.track().progress, 0);

    settle();
    ASSERT_EQ(host.track().stage, RenderStage::ready);
    service.progress(3, "late", 0.9);  // a report that arrives after the pass ended
    harness.runUntilIdle();
    EXPECT_EQ(host.track().stage, RenderStage::ready);
    EXPECT_EQ(host.track().progress, 1.0);
}

TEST_F(ExportFlowTest, TheFormatWaitAndStaleAttempts) {
    // A wait for an attempt the overlay does not show ends at once with nothing.
    auto foreign = spawn(harness.runtime(), flow.waitForExportFormatSelection(Uuid::random()));
    settle();
    EXPECT_TRUE(foreign.isFinished());
    EXPECT_FALSE(flow.isWaitingForFormat());

    const Uuid id = flow.presentPreparingExport();
    auto first = spawn(harness.runtime(), flow.waitForExportFormatSelection(id));
    settle();
    auto second = spawn(harness.runtime(), flow.waitForExportFormatSelection(id));
    settle();
    EXPECT_TRUE(first.isFinished());  // the newer wait ended it with nothing
    EXPECT_FALSE(second.isFinished());
    flow.resolveExportFormatSelection(ExportFormat::wav16);
    flow.resolveExportFormatSelection(ExportFormat::mp3_96);  // a second click finds the slot empty
    settle();
    EXPECT_TRUE(second.isFinished());
    flow.resolveExportFormatSelection(std::nullopt);  // nothing pending: nothing happens

    // Cancelling the waiting task alone ends its wait with nothing.
    auto third = spawn(harness.runtime(), flow.waitForExportFormatSelection(id));
    settle();
    ASSERT_TRUE(flow.isWaitingForFormat());
    third.cancel();
    settle();
    EXPECT_TRUE(third.isFinished());
    EXPECT_FALSE(flow.isWaitingForFormat());

    // Finishing a stale attempt changes nothing of the running one.
    startToFormatChoice();
    const auto running = flow.activeExportID();
    const auto shown = presentation.get();
    flow.finishExportAttempt(false, Uuid::random());
    EXPECT_EQ(flow.activeExportID(), running);
    EXPECT_TRUE(isActive.get());
    EXPECT_EQ(presentation.get(), shown);
}

}  // namespace
}  // namespace zantoro
