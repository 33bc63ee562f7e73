#include "engine/export_writer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "engine/support/engine_fixtures.h"
#include "platform/atomic_file.h"
#include "platform/error.h"
#include "platform/thread_priority.h"

namespace zantoro {
namespace {

Float32AudioClipPtr constantClip(float level) {
    std::vector<std::vector<float>> channels(2, std::vector<float>(4410, level));
    return Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(44100, channels)), "wav");
}

// A master without audio (silence, or one constant level such as the full-scale block absurd settings
// once rendered) is refused in every format before anything is written or a tool starts: the export never
// reports it as done.
TEST(ExportWriter, MasterWithoutAudioIsRefusedInEveryFormatAndTheOldFileStays) {
    testing::ScopedTemporaryFolder out;
    ExportHooks hooks;
    hooks.locateFFmpeg = []() -> std::filesystem::path {
        ADD_FAILURE() << "a tool was looked for";
        throw Error("Zantoro.Export", 20, "no tool in this test");
    };
    for (const float level : {0.0f, 1.0f, -0.25f}) {
        for (const ExportFormat format : {ExportFormat::wavFloat32, ExportFormat::wav24, ExportFormat::wav16,
                                          ExportFormat::mp3_320, ExportFormat::m4a_256}) {
            SCOPED_TRACE(std::string(rawValue(format)) + " at " + std::to_string(level));
            const auto destination = out.path() / ("song." + std::string(fileExtension(format)));
            std::ofstream(destination) << "an older export";
            try {
                exportClip(constantClip(level), format, destination, MasteringOptions{},
                           PremiumFinishingPack{}, hooks);
                ADD_FAILURE() << "exported";
            } catch (const Error& error) {
                EXPECT_EQ(error.domain, "Zantoro.Export");
                EXPECT_EQ(error.code, kExportNoAudioCode);
                EXPECT_EQ(error.description, kExportNoAudioMessage);
            }
            EXPECT_EQ(readWholeFile(destination), "an older export");
        }
    }
    // One sample that differs is audio.
    std::vector<std::vector<float>> channels(2, std::vector<float>(4410, 0.0f));
    channels[1][2000] = 0.1f;
    const auto destination = out.path() / "click.wav";
    exportClip(Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(44100, channels)), "wav"),
               ExportFormat::wavFloat32, destination, MasteringOptions{}, PremiumFinishingPack{}, hooks);
    EXPECT_GT(std::filesystem::file_size(destination), 4410u * 8);
}

// An export the user waits for, asked for by a lowered thread (a utility job handing work on), runs its
// encoder at the studio's priority: the export's thread must not inherit the caller's nice value.
TEST(ExportWriter, ExportsAskedForByALoweredThreadRunTheirEncoderAtTheStudiosPriority) {
    testing::ScopedAppSupportRoot support;
    testing::ScopedTemporaryFolder bin;
    const auto report = bin.path() / "niceness.txt";
    const auto tool = bin.path() / "ffmpeg";
    // A stand-in encoder that writes what `nice` says and fails.
    std::ofstream(tool) << "#!/bin/sh\nnice >> '" << report.string() << "'\nexit 1\n";
    ::chmod(tool.c_str(), 0755);
    ExportHooks hooks;
    hooks.locateFFmpeg = [&] { return tool; };
    std::vector<std::vector<float>> channels(2, std::vector<float>(4410, 0.0f));
    channels[0][100] = 0.5f;
    const auto clip =
        Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(44100, channels)), "wav");

    const int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    std::thread([&] {
        lowerCallingThreadPriority(10);
        auto exported = exportClipAsync(clip, ExportFormat::wav16, bin.path() / "song.wav",
                                        MasteringOptions{}, PremiumFinishingPack{}, hooks);
        EXPECT_ANY_THROW(exported.get());
    }).join();
    std::vector<int> values;
    std::istringstream lines(testing::readBytes(report));
    for (int value = 0; lines >> value;) values.push_back(value);
    ASSERT_FALSE(values.empty());
    for (int value : values) EXPECT_EQ(value, base);
}

}  // namespace
}  // namespace zantoro
