// Export end to end through the view model with the real engine: a short track mastered afresh and written
// in every format, on real threads, each file checked with ffprobe and FFmpeg's true-peak meter.
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "audio/child_process.h"
#include "localization/app_support_directory.h"
#include "model/finishing_pack_loading.h"
#include "platform/null_audio_output_device.h"
#include "platform/settings_store.h"
#include "platform/support/temporary_folder.h"
#include "preview/audio_preview_engine.h"
#include "runtime/event_loop.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/export/export_flow.h"
#include "studio/export/export_format_labels.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/english_texts.h"
#include "studio/support/studio_fixtures.h"

namespace zantoro {
namespace {

using namespace std::chrono_literals;

// Synthesizes a short stereo song, exports it through the view model in each format of a table,
// and measures the files with external tools. The source goes both to disk and into the store,
// under the id that the manifest lists. Each round drives the event loop through the format
// choice, the save dialog and the completion, in that order, because each answer needs its
// question to be pending. All rounds share one view model, track and output folder, so later
// exports run on the state left by earlier ones.
Float32AudioClipPtr musicLikeSource(double seconds) {
    constexpr double kRate = 44100;
    std::vector<std::vector<float>> channels(2);
    uint32_t noise = 12345;
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Unsigned arithmetic wraps at 32 bits, which this generator relies on. With the fixed
        // seed, each run masters the same samples, so the measured figures can be compared between
        // runs.
        noise = noise * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, 0 to 16777215. Dividing by 16777216 gives 0 up to
        // just under 1, so the hiss stays between -0.15 and 0.15.
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.3;
        // The second sine swells and fades twice a second. The tone stays within 0.25 + 0.12 =
        // 0.37, and with the hiss the left channel stays within 0.52, so the source itself does
        // not clip.
        const double tone = 0.25 * std::sin(2 * M_PI * 110 * t) +
                            0.12 * std::sin(2 * M_PI * 440 * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 2 * t));
        channels[0].push_back(static_cast<float>(tone + hiss));
        // The hiss has the opposite sign here, so the channels differ and the source is true
        // stereo.
        channels[1].push_back(static_cast<float>(0.9 * tone - hiss));
    }
    return Float32AudioClip::fromBuffer(*PcmBuffer::fromChannels(kRate, channels), "wav");
}

// Joins both streams because ffprobe prints its fields to standard output while FFmpeg logs its
// measurements to standard error.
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
        // Splits at the first equals sign, so "sample_rate=44100" becomes a key and its value.
        // Lines without one, such as an error message, are skipped.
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
    // The summary comes at the end of the log, so the search runs backwards. Skipping the five
    // characters of "Peak:" leaves the number, and stod passes over the blanks before it and stops
    // at the unit. A missing reading becomes NaN, which fails the ceiling comparison below.
    const auto at = text.rfind("Peak:");
    return at == std::string::npos ? NAN : std::stod(text.substr(at + 5));
}

// A zero in bits marks a compressed format, which is then judged by kbps; PCM rows leave kbps at
// zero, and it is not read.
struct Expected {
    ExportFormat format;
    const char* codec;
    int bits;
    int kbps;
};

TEST(ExportFlowFFmpeg, ExportsOneTrackInEveryFormat) {
    test::StudioFolders folders;
    // This root and the main resource bundle are overrides outside the test's own objects, so both
    // are cleared at the end.
    setAppSupportRootForTesting(folders.root.path() / "support");
    ResourceBundle::setMainForTesting(ResourceBundle(
        std::filesystem::path(ZANTORO_TEST_RESOURCES) / ".." / ".." / "bin", ZANTORO_TEST_RESOURCES));
    testing::TemporaryFolder out;
    testing::EnglishTexts texts;
    SettingsStore settings(folders.root.path() / "settings.json");
    ThreadedRuntime threaded(2, 1);
    FakePlatformServices services;
    LocalMasteringService service;
    AudioPreviewEngine player([] { return std::make_unique<NullAudioOutputDevice>(); }, threaded.loop(),
                              SteadyClock::shared(), settings, [](std::string_view) {});

    const Uuid id = Uuid::random();
    const Float32AudioClipPtr source = musicLikeSource(3.0);
    test::writeClipFile(*source, folders.audio() / (id.text() + "-source.float32.wav"));
    test::writeManifest(folders.manifest(), test::storedManifest({test::storedTrack(id, "Night Drive")}, id));
    // Held by pointer so that it can be destroyed before the work folders are checked, while the
    // services, player and settings it was given still exist.
    auto vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
        threaded.runtime(), service, player, settings, folders.folders(), folders.diagnostics(),
        [&texts](std::string_view key) { return texts.text(key); }, &texts.localization()});
    vm->exportFlow().setServices(services.fileDialogs);
    vm->store().originalClips[id] = source;
    MasteringOptions options;
    options.loudness = -9;  // loud enough to press against the -1 dBTP ceiling
    vm->store().options = options;
    // Looks the track up again on each call, so the checks see the library as it is after the loop
    // has run.
    auto track = [&]() -> const MasterTrack& { return vm->store().library.get()[0]; };
    auto presentation = [&] { return vm->exportFlow().exportPresentation().get(); };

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
        // Formats with the same extension share a path, and each round first puts plain text
        // there. The export must replace an existing file, and ffprobe cannot pass on a leftover
        // from the previous format.
        std::ofstream(destination) << "an older export";

        ASSERT_TRUE(vm->canExportSelectedTrack());
        // The completed overlay of the previous round is still shown here. Starting an attempt
        // replaces it, so the isComplete awaited below belongs to this export.
        vm->exportFlow().exportSelectedTrack();
        ASSERT_TRUE(threaded.loop().runUntil([&] { return vm->exportFlow().isWaitingForFormat(); }, 30s));
        vm->exportFlow().resolveExportFormatSelection(e.format);
        ASSERT_TRUE(threaded.loop().runUntil([&] { return services.fileDialogs.hasSaveDialog(); }, 30s));
        services.fileDialogs.answerSave(destination);
        ASSERT_TRUE(threaded.loop().runUntil(
            [&] {
                // An error also ends the wait, so a failed export is reported with its message at
                // once instead of after two minutes.
                return vm->store().presentedError.get() || (presentation() && presentation()->isComplete);
            },
            120s));
        ASSERT_FALSE(vm->store().presentedError.get()) << vm->store().presentedError.get()->message;
        EXPECT_EQ(track().stage, RenderStage::ready);
        EXPECT_EQ(track().lastRenderedOptions, options);
        EXPECT_TRUE(vm->store().masteredClips.count(id));

        const auto fields = probe(destination);
        EXPECT_EQ(fields.at("codec_name"), e.codec);
        EXPECT_EQ(fields.at("sample_rate"), "44100");
        const double duration = std::stod(fields.at("duration"));
        if (e.bits > 0) {
            EXPECT_EQ(fields.at("bits_per_sample"), std::to_string(e.bits));
            // PCM keeps the length of the source: 3 s at 44100 Hz is 132300 frames, and the
            // tolerance allows about 44.
            EXPECT_NEAR(duration, 3.0, 0.001);
        } else {
            // MP3 and AAC work in whole frames of about 26 and 23 ms and may add padding, so about
            // three frames of difference are allowed.
            EXPECT_NEAR(duration, 3.0, 0.08);
            const double kbps = std::stod(fields.at("bit_rate")) / 1000.0;
            if (std::string(e.codec) == "mp3") {
                // For 320 kbps this accepts 272 to 368.
                EXPECT_NEAR(kbps, e.kbps, e.kbps * 0.15);  // constant bit rate
            } else {
                // The AAC encoder spends fewer bits than asked on three seconds of simple material.
                EXPECT_LE(kbps, e.kbps * 1.15);
                // For 256 kbps, the two AAC limits accept 153.6 to 294.4.
                EXPECT_GE(kbps, e.kbps * 0.6);
            }
        }
        // Under the ceiling, or the completion says by how much it is above it.
        const double peak = truePeakDbtp(destination);
        // The warning is recognized by the overlay's icon, read before the next round replaces the
        // overlay.
        const bool warned = presentation()->systemImage == "exclamationmark.triangle.fill";
        std::printf("[figures] %s: true peak %.2f dBTP%s\n", displayName(e.format).c_str(), peak,
                    warned ? " (completion warns)" : "");
        // The margin of 0.1 dB puts the effective limit at -0.9 dBTP. A compressed file may exceed
        // it if the completion warns; a PCM file may not, since the next check forbids the
        // warning.
        if (!warned) EXPECT_LE(peak, -1.0 + 0.1);
        if (e.bits > 0) EXPECT_FALSE(warned);
    }
    vm->exportFlow().dismissCompletedExport();
    EXPECT_FALSE(vm->exportFlow().isExportFlowActive().get());
    // Destroys the view model first, so the folder is examined after its export flow has ended.
    vm.reset();
    // Every work folder of the encodes is gone.
    std::error_code error;
    const auto downloads = folders.root.path() / "support" / "Zantoro" / "EncodedDownloads";
    // A folder that does not exist also counts as nothing left behind.
    if (std::filesystem::exists(downloads, error)) {
        EXPECT_TRUE(std::filesystem::is_empty(downloads, error));
    }
    ResourceBundle::setMainForTesting(std::nullopt);
    setAppSupportRootForTesting(std::nullopt);
}

}  // namespace
}  // namespace zantoro
