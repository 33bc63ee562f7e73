#include <algorithm>
#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/support/child_process_sandbox.h"
#include "studio/library/disk_problem_text.h"
#include "studio/library/library_snapshot.h"
#include "studio/support/import_fixture.h"

namespace zantoro::test {
namespace {

// What tools and the system report about a full or read-only disk, and what the user is told instead.
TEST(DiskProblemText, FullAndReadOnlyDisksAreToldInTheUsersWords) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"system error", std::make_exception_ptr(posixError(ENOSPC, "Cannot write /data/library.json")),
         kDiskFullText},
        {"quota", std::make_exception_ptr(posixError(EDQUOT, "Cannot write x")), kDiskFullText},
        {"read-only system error", std::make_exception_ptr(posixError(EROFS, "Cannot create x")),
         kDiskReadOnlyText},
        {"ffmpeg log",
         std::make_exception_ptr(Error("Zantoro.FFmpeg", 1,
                                       "Command failed: /usr/bin/ffmpeg -y -i /a.wav /b.wav\n"
                                       "[out#0] Error writing trailer: No space left on device")),
         kDiskFullText},
        {"decoder log",
         std::make_exception_ptr(Error("Zantoro.Ingest", 1, "This file appears broken.",
                                       "av_interleaved_write_frame(): Read-only file system")),
         kDiskReadOnlyText},
        {"underlying",
         std::make_exception_ptr(Error("Zantoro.MasteringEngine", 3, "Unable to create the job folder.", "",
                                       std::make_exception_ptr(posixError(EROFS)))),
         kDiskReadOnlyText},
        {"file system error",
         std::make_exception_ptr(
             std::filesystem::filesystem_error("create_directories", "/data/EngineRenders",
                                               std::make_error_code(std::errc::read_only_file_system))),
         kDiskReadOnlyText},
        {"other", std::make_exception_ptr(posixError(EACCES, "Cannot open x")), std::nullopt},
        {"broken file", std::make_exception_ptr(Error("Zantoro.Ingest", 1, "This file appears broken.")),
         std::nullopt},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(diskProblemInUserWords(each.error), each.expected) << each.name;
        if (each.expected) EXPECT_EQ(describeError(each.error), *each.expected) << each.name;
    }
}

// Imports onto a data folder on a small disk of its own: read-only, or full. The studio runs in a child
// that may mount one (root); elsewhere these cases are skipped.
class ImportOnBadDisk : public ImportFixture {
protected:
    std::filesystem::path dataFolder() const { return folders.root.path() / "Zantoro"; }

    // A library that existed before the disk went bad: its folders are there.
    void layOutLibrary() const {
        std::filesystem::create_directories(dataFolder() / "Library");
        std::filesystem::create_directories(dataFolder() / "LibraryAudio");
    }
    void fillDisk() const {
        layOutLibrary();
        std::ofstream filler(dataFolder() / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }

    // Everything on the small disk (temporaries would show here).
    std::vector<std::string> diskEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder()))
            names.push_back(std::filesystem::relative(entry.path(), dataFolder()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string alertMessage() const {
        return vm->store().presentedError.get() ? vm->store().presentedError.get()->message : "";
    }

    // The render fails as the engine fails on the same disk.
    void failRender(std::exception_ptr error) {
        service.last().promise.set_exception(std::move(error));
        deliverResults();
    }

    // The unsaved song's alert comes first, says why in the user's words, and the mastering failure follows
    // it once it is dismissed; nothing announced the song as imported.
    void expectUnsavedAlertThenMasteringFailure(const std::string& diskText) {
        EXPECT_EQ(alertTitle(), "error.librarySaveFailed.title");
        EXPECT_NE(alertMessage().find("\u201CLost Song\u201D could not be saved"), std::string::npos)
            << alertMessage();
        EXPECT_NE(alertMessage().find(diskText), std::string::npos) << alertMessage();
        EXPECT_NE(bannerText(), "banner.importedMasteringNow");
        vm->store().presentedError = std::nullopt;
        EXPECT_EQ(alertTitle(), "error.localMasteringFailed.title");
        EXPECT_EQ(alertMessage(), diskText);
        vm->store().presentedError = std::nullopt;
        EXPECT_FALSE(vm->store().presentedError.get());
    }

    void restartWithoutTheSong() {
        vm.reset();
        harness.discardAll();
        start();
        runAudioQueue();
        EXPECT_TRUE(vm->store().library.get().empty());
    }
};

TEST_F(ImportOnBadDisk, ReadOnlyDataFolderSaysTheSongIsNotSavedBeforeTheMasteringFailure) {
    const auto file = audioFile("Lost Song.wav");
    ZANTORO_EXPECT_CHILD_RUN(testing::runOnSmallDisk(
        dataFolder(), 1 << 20, true, [&] { layOutLibrary(); },
        [&] {
            start();
            vm->importAudio(file);
            runAudioQueue();
            failRender(std::make_exception_ptr(
                Error("Zantoro.MasteringEngine", 3, "Unable to create the job folder.", "",
                      std::make_exception_ptr(posixError(EROFS, "Cannot create EngineRenders")))));
            expectUnsavedAlertThenMasteringFailure(kDiskReadOnlyText);
            EXPECT_EQ(diskEntries(), (std::vector<std::string>{"Library", "LibraryAudio"}));
            restartWithoutTheSong();
        }));
}

TEST_F(ImportOnBadDisk, FullDataFolderSaysTheSongIsNotSavedEvenWhenTheMasteringFailsFirst) {
    const auto file = audioFile("Lost Song.wav");
    ZANTORO_EXPECT_CHILD_RUN(testing::runOnSmallDisk(
        dataFolder(), 64 << 10, false, [&] { fillDisk(); },
        [&] {
            start();
            vm->importAudio(file);
            // The decode and the source write; the import lands, saves and starts mastering.
            ASSERT_TRUE(harness.pool().runNextLabelled("library audio"));
            harness.runUntilIdle();
            ASSERT_EQ(service.renders.size(), 1u);
            // The render fails before the save has answered.
            service.last().promise.set_exception(
                std::make_exception_ptr(Error("Zantoro.FFmpeg", 1,
                                              "Command failed: /usr/bin/ffmpeg -y -i in.wav out.wav\n"
                                              "Error writing trailer: No space left on device")));
            ASSERT_TRUE(harness.pool().runNextLabelled("foreground master"));
            harness.runUntilIdle();
            EXPECT_EQ(alertTitle(), "error.localMasteringFailed.title");
            runAudioQueue();
            expectUnsavedAlertThenMasteringFailure(kDiskFullText);
            EXPECT_EQ(diskEntries(), (std::vector<std::string>{"Library", "LibraryAudio", "filler"}));
            restartWithoutTheSong();
        }));
}

}  // namespace
}  // namespace zantoro::test
