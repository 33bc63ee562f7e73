// An export driven through the overlay end to end: the export flow with the real mastering engine and
// writer, the overlay showing each step, the format chosen by clicking its button, the save dialog
// answered with a temporary folder, and the written file checked: its container and coding, that it
// decodes to the song's length, and that it plays at the loudness the options ask for.
#include <QAbstractButton>
#include <QWidget>

#include <sndfile.h>

#include <fstream>

#include <cmath>
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "audio/integrated_loudness.h"
#include "engine/mastering_service.h"
#include "model/finishing_pack_loading.h"
#include "platform/resource_bundle.h"
#include "runtime/event_loop.h"
#include "studio/export/export_flow.h"
#include "studio/services/testing/fake_platform_services.h"
#include "studio/support/export_flow_fakes.h"
#include "views/controls/studio_label.h"
#include "views/overlay/export_progress_overlay.h"
#include "views/support/views_test_environment.h"
#include "views/support/widget_events.h"

namespace zantoro::views {
namespace {

using namespace std::chrono_literals;

// Three seconds of a two-tone stereo signal with a slow swell, at 44.1 kHz.
Float32AudioClipPtr musicClip() {
    const double rate = 44100;
    const size_t frames = size_t(3 * rate);
    std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.25 + 0.2 * std::sin(2 * M_PI * 0.5 * t);
        channels[0][i] = float(swell * (std::sin(2 * M_PI * 220 * t) + 0.3 * std::sin(2 * M_PI * 3300 * t)));
        channels[1][i] = float(swell * (std::sin(2 * M_PI * 221 * t) + 0.3 * std::sin(2 * M_PI * 2900 * t)));
    }
    return Float32AudioClip::fromBuffer(std::move(*PcmBuffer::fromChannels(rate, channels)), "wav",
                                        std::nullopt, true);
}

// The flow on a store with one song of three seconds of music, the render unit on it.
class OneTrackHost final : public zantoro::testing::ExportWorld {
public:
    OneTrackHost(Runtime& runtime, MasteringService& service)
        : ExportWorld(runtime, service, AppLocalization::shared()) {
        editTrack([](MasterTrack& track) {
            track.options = MasteringOptions();
            track.duration = 3;
        });
        options = track().options;
        originals[track().id] = musicClip();
        packLoader = [](DynamicsStyle version) {
            const std::filesystem::path root(ZANTORO_TEST_RESOURCES);
            return zantoro::loadFinishingPack(version, ResourceBundle(root.parent_path(), root));
        };
    }
};

struct ExportCase {
    ExportFormat format;
    const char* name;
};
void PrintTo(const ExportCase& c, std::ostream* os) {
    *os << c.name;
}

std::string firstBytes(const std::filesystem::path& path, size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(bytes.data(), std::streamsize(count));
    bytes.resize(size_t(in.gcount()));
    return bytes;
}

// The container and coding each format promises, read from the file itself.
void expectWrittenAs(ExportFormat format, const std::filesystem::path& file) {
    switch (group(format)) {
        case ExportFormatGroup::wav: {
            // FFmpeg writes the extensible header for 24 bits.
            SF_INFO info{};
            SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
            ASSERT_NE(handle, nullptr) << sf_strerror(nullptr);
            sf_close(handle);
            const int container = info.format & SF_FORMAT_TYPEMASK;
            EXPECT_TRUE(container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) << std::hex << container;
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
            EXPECT_EQ(info.samplerate, 44100);
            break;
        }
        case ExportFormatGroup::mp3: {
            const std::string head = firstBytes(file, 3);
            ASSERT_EQ(head.size(), 3u);
            const bool frameSync = uint8_t(head[0]) == 0xFF && (uint8_t(head[1]) & 0xE0) == 0xE0;
            EXPECT_TRUE(head == "ID3" || frameSync) << "not an MP3 stream";
            break;
        }
        case ExportFormatGroup::m4a: {
            const std::string head = firstBytes(file, 12);
            ASSERT_EQ(head.size(), 12u);
            EXPECT_EQ(head.substr(4, 4), "ftyp");
            break;
        }
    }
}

class ExportOverlayEndToEnd : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportOverlayEndToEnd, ExportsTheFormatChosenInTheOverlayToTheChosenFile) {
    const ExportFormat format = GetParam().format;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zantoro-overlay-export-" + Uuid::random().text());
    std::filesystem::create_directories(folder);
    const std::filesystem::path destination =
        folder /
        ("Night_Drive-MASTERED-" + std::string(shortCode(format)) + "." + std::string(fileExtension(format)));
    ThreadedRuntime threads;
    LocalMasteringService service;
    OneTrackHost host(threads.runtime(), service);
    FakeFileDialogs dialogs;
    auto flow = std::make_unique<ExportFlow>(host.dependencies(AppLocalization::shared()), host.events());
    flow->setServices(dialogs);
    Published<std::optional<ExportProgressPresentation>>& presentation = flow->exportPresentation();

    // The overlay follows the presentation as the root view's binding does.
    QWidget window;
    window.resize(900, 800);
    auto* overlay = new ExportProgressOverlay(&window);
    std::vector<ExportOverlayBlocks> seen;
    std::vector<std::filesystem::path> revealed;
    overlay->setActions({[&] { flow->dismissCompletedExport(); },
                         [&] {
                             if (auto url = overlay->presentation().destinationURL) revealed.push_back(*url);
                         },
                         [&](ExportFormat f) { flow->resolveExportFormatSelection(f); },
                         [&] { flow->cancelExport(); }});
    presentation.observeDidSet([&](const std::optional<ExportProgressPresentation>&) {
        if (presentation.get()) {
            overlay->setPresentation(*presentation.get());
            overlay->show();
            if (seen.empty() || !(seen.back() == overlay->blocks())) seen.push_back(overlay->blocks());
        } else {
            overlay->hide();
        }
    });
    window.show();

    flow->exportSelectedTrack();
    const QString button = QString("format-") + rawValue(format).data();
    ASSERT_TRUE(threads.loop().runUntil([&] { return overlay->control(button) != nullptr; }, 10s));
    EXPECT_NE(overlay->control("cancel"), nullptr);
    zantoro::testing::click(overlay->control(button));

    ASSERT_TRUE(threads.loop().runUntil([&] { return dialogs.hasSaveDialog(); }, 10s));
    dialogs.answerSave(destination);

    // The master pass runs FFmpeg: the wait ends when the export does, complete or failed (an error shown),
    // with a generous bound on a loaded machine for a hang.
    ASSERT_TRUE(threads.loop().runUntil(
        [&] { return (presentation.get() && presentation.get()->isComplete) || !host.errors.empty(); }, 240s))
        << (host.errors.empty() ? std::string("no error") : host.errors.front().message);
    EXPECT_TRUE(host.errors.empty());
    ASSERT_TRUE(overlay->blocks().result);
    EXPECT_EQ(overlay->findChild<StudioLabel*>("fileName")->text().toStdString(),
              destination.filename().string());
    EXPECT_EQ(overlay->findChild<StudioLabel*>("percent")->text(), "100%");
    // Preparing, formats, progress and result were each on screen.
    ASSERT_GE(seen.size(), 3u);
    EXPECT_TRUE(seen[1].formatPicker);
    EXPECT_TRUE(seen.back().result);
    bool progressShown = false;
    for (const auto& b : seen) progressShown |= b.progress && !b.result;
    EXPECT_TRUE(progressShown);

    // The file: the promised container, decoding to the song's length in stereo, at the target loudness.
    ASSERT_TRUE(std::filesystem::is_regular_file(destination));
    expectWrittenAs(format, destination);
    Float32AudioClipPtr decoded;
    ASSERT_NO_THROW(decoded = Float32AudioClip::decodeImportedAudio(destination, destination));
    ASSERT_NE(decoded, nullptr);
    const PcmBuffer& pcm = decoded->pcmBuffer();
    EXPECT_EQ(pcm.channelCount(), 2u);
    EXPECT_NEAR(decoded->duration(), 3.0, 0.15);  // lossy coders add a little padding
    float peak = 0;
    for (uint32_t c = 0; c < pcm.channelCount(); ++c)
        for (uint32_t f = 0; f < pcm.frameLength(); ++f) {
            const float sample = pcm.sample(c, f);
            ASSERT_TRUE(std::isfinite(sample));
            peak = std::max(peak, std::abs(sample));
        }
    EXPECT_GT(peak, 0.1f);
    EXPECT_NEAR(integratedLoudness(pcm), host.options.get().loudness, 0.5);
    EXPECT_FALSE(host.masterFiles.written.empty());  // the fresh master became the track's current master

    overlay->control("reveal")->click();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{destination});
    overlay->control("done")->click();
    threads.loop().runReady();
    EXPECT_FALSE(presentation.get().has_value());
    EXPECT_FALSE(overlay->isVisible());

    flow.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportOverlayEndToEnd,
                         ::testing::Values(ExportCase{ExportFormat::wav24, "Wav24"},
                                           ExportCase{ExportFormat::mp3_320, "Mp3At320"},
                                           ExportCase{ExportFormat::m4a_256, "M4aAt256"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zantoro::views
