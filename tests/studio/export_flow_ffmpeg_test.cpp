// The export flow end to end with the real engine: a short track mastered afresh and written in every
// format, on real threads, each file checked with ffprobe and FFmpeg's true-peak meter.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/child_process.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/support/temporary_folder.h"
#include "runtime/event_loop.h"
#include "studio/export/export_format_labels.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/english_texts.h"
#include "studio/support/export_flow_fakes.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

Float32AudioClipPtr musicLikeSource(double seconds) {
    constexpr double kRate = 44100;
    std::vector<std::vector<float>> channels(2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.3;
        const double tone = 0.25 * std::sin(2 * M_PI * 110 * t) +
                            0.12 * std::sin(2 * M_PI * 440 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t));
        channels[0].push_back(static_cast<float>(tone + hiss));
        channels[1].push_back(static_cast<float>(0.9 * tone - hiss));
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(kRate, channels), "wav");
}

std::string run(const std::string& tool, const std::vector<std::string>& arguments) {
    ChildProcessOptions options;
    const ChildProcessResult result = runChildProcess(tool, arguments, options);
    return result.standardOutput + result.standardError;
}

std::map<std::string, std::string> probe(const std::filesystem::path& file) {
    const std::string text =
        run("/usr/bin/ffprobe",
            {"-v", "error", "-select_streams", "a:0", "-show_entries",
             "stream=codec_name,sample_rate,bits_per_sample,bit_rate:format=duration,bit_rate", "-of",
             "default=noprint_wrappers=1", file.string()});
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        // The stream's bit rate comes first; the container's fills in when the stream has none.
        fields.try_emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return fields;
}

double truePeakDbtp(const std::filesystem::path& file) {
    const std::string text = run("/usr/bin/ffmpeg", {"-hide_banner", "-nostdin", "-i", file.string(), "-af",
                                                     "ebur128=peak=true", "-f", "null", "-"});
    const auto at = text.rfind("Peak:");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + 5));
}

struct Expected {
    ExportFormat format;
    const char* codec;
    int bits;
    int kbps;
};

TEST(ExportFlowFFmpeg, ExportsOneTrackInEveryFormat) {
    testing::TemporaryFolder support;
    setAppSupportRootForTesting(support.path());
    testing::TemporaryFolder out;
    testing::EnglishTexts texts;
    ThreadedRuntime threaded(2, 1);
    FakePlatformServices services;
    LocalMasteringService service;
    testing::FakeExportHost host(threaded.loop());
    const ResourceBundle bundle(std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin",
                                ZANTORO_TEST_RESOURCES);
    host.packLoader = [&](DynamicsStyle version) { return loadFinishingPack(version, bundle); };
    const Float32AudioClipPtr source = musicLikeSource(3.0);
    host.originals[host.track().id] = source;
    host.options = MasteringOptions{};
    host.options.loudness = -9;  // loud enough to press against the -1 dBTP ceiling
    host.track().options = host.options;
    Published<std::optional<ExportProgressPresentation>> presentation;
    Published<bool> isActive{false};
    ExportFlow flow(threaded.runtime(), host, service, services.fileDialogs, texts.localization(),
                    presentation, isActive);

    const Expected table[] = {
        {ExportFormat::wavFloat32, "pcm_f32le", 32, 0}, {ExportFormat::wav24, "pcm_s24le", 24, 0},
        {ExportFormat::wav16, "pcm_s16le", 16, 0},      {ExportFormat::mp3_320, "mp3", 0, 320},
        {ExportFormat::mp3_256, "mp3", 0, 256},         {ExportFormat::mp3_128, "mp3", 0, 128},
        {ExportFormat::mp3_96, "mp3", 0, 96},           {ExportFormat::m4a_320, "aac", 0, 320},
        {ExportFormat::m4a_256, "aac", 0, 256},         {ExportFormat::m4a_128, "aac", 0, 128},
        {ExportFormat::m4a_96, "aac", 0, 96},
    };
    for (const Expected& e : table) {
        SCOPED_TRACE(displayName(e.format));
        const auto destination = out.path() / ("song." + std::string(fileExtension(e.format)));
        std::ofstream(destination) << "an older export";

        flow.exportSelectedTrack();
        ASSERT_TRUE(threaded.loop().runUntil([&] { return flow.isWaitingForFormat(); }, 30s));
        flow.resolveExportFormatSelection(e.format);
        ASSERT_TRUE(threaded.loop().runUntil([&] { return services.fileDialogs.hasSaveDialog(); }, 30s));
        services.fileDialogs.answerSave(destination);
        ASSERT_TRUE(threaded.loop().runUntil(
            [&] {
                return !isActive.get() &&
                       (!host.errors.empty() || (presentation.get() && presentation.get()->isComplete));
            },
            120s));
        ASSERT_TRUE(host.errors.empty()) << host.errors.front().message;
        EXPECT_EQ(host.track().stage, RenderStage::ready);
        EXPECT_EQ(host.track().lastRenderedOptions, host.options);

        const auto fields = probe(destination);
        EXPECT_EQ(fields.at("codec_name"), e.codec);
        EXPECT_EQ(fields.at("sample_rate"), "44100");
        const double duration = std::stod(fields.at("duration"));
        if (e.bits > 0) {
            EXPECT_EQ(fields.at("bits_per_sample"), std::to_string(e.bits));
            EXPECT_NEAR(duration, 3.0, 0.001);
        } else {
            EXPECT_NEAR(duration, 3.0, 0.08);
            const double kbps = std::stod(fields.at("bit_rate")) / 1000.0;
            if (std::string(e.codec) == "mp3") {
                EXPECT_NEAR(kbps, e.kbps, e.kbps * 0.15);  // constant bit rate
            } else {
                // The AAC encoder spends fewer bits than asked on three seconds of simple material.
                EXPECT_LE(kbps, e.kbps * 1.15);
                EXPECT_GE(kbps, e.kbps * 0.6);
            }
        }
        // Under the ceiling, or the completion says by how much it is above it.
        const double peak = truePeakDbtp(destination);
        const bool warned = presentation.get()->systemImage == "exclamationmark.triangle.fill";
        std::printf("[figures] %s: true peak %.2f dBTP%s\n", displayName(e.format).c_str(), peak,
                    warned ? " (completion warns)" : "");
        if (!warned) EXPECT_LE(peak, -1.0 + 0.1);
        if (e.bits > 0) EXPECT_FALSE(warned);
    }
    // Every work folder of the encodes is gone.
    std::error_code error;
    const auto downloads = support.path() / "Zantoro" / "EncodedDownloads";
    if (std::filesystem::exists(downloads, error)) {
        EXPECT_TRUE(std::filesystem::is_empty(downloads, error));
    }
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
