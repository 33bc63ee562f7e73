// The sidebar's library list with many songs, offscreen: building it (the first fill and its first paint),
// scrolling it (every frame of a scroll from the top to the bottom, painted), one progress report on one
// song (the list follows the library and repaints the row), and the studio's start-up to a drawn window
// (restore, binding, sidebar, stage and inspector painted once).
// Usage: bench_views_library_list [tracks] [overview buckets]
#include <QApplication>
#include <QImage>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/mastering_service.h"
#include "localization/app_localization.h"
#include "platform/atomic_file.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "preview/audio_preview_engine.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/core/mastering_studio_view_model.h"
#include "support/studio_bench.h"
#include "views/binding/studio_views_binding.h"
#include "views/sidebar/library_list_view.h"
#include "views/sidebar/library_sidebar.h"

using namespace zantoro;
using namespace zantoro::views;

namespace {

using WallClock = std::chrono::steady_clock;

double sinceMilliseconds(WallClock::time_point start) {
    return std::chrono::duration<double, std::milli>(WallClock::now() - start).count();
}

double threadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::vector<double> overview(int track, int buckets) {
    std::vector<double> levels(static_cast<size_t>(buckets));
    for (int i = 0; i < buckets; ++i)
        levels[static_cast<size_t>(i)] = 0.2 + 0.6 * ((i * 7919 + track) % 1000) / 1000.0;
    return levels;
}

class NoService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback) override {
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ResourceBundle::setMainForTesting(ResourceBundle(".", ZANTORO_TEST_RESOURCES));
    AppLocalization::shared().setLanguage("en", false);
    const int tracks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int buckets = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2048;

    std::vector<MasterTrack> library;
    for (int i = 0; i < tracks; ++i) {
        MasterTrack t;
        t.id = Uuid::random();
        t.name = "Track " + std::to_string(i);
        t.duration = 180 + i;
        t.stage = RenderStage::ready;
        t.waveformSeed = i;
        t.waveformValues = overview(i, buckets);
        t.rmsWaveformValues = overview(i + 1, buckets);
        library.push_back(std::move(t));
    }

    // Built: the first fill and its first paint.
    LibrarySidebar sidebar;
    sidebar.resize(300, 900);
    sidebar.show();
    QApplication::processEvents();
    QImage canvas(sidebar.size(), QImage::Format_ARGB32_Premultiplied);
    const auto built = WallClock::now();
    sidebar.setLibrary(library, library[0].id, "en");
    QApplication::processEvents();
    sidebar.render(&canvas);
    const double buildMs = sinceMilliseconds(built);

    // Scrolled from the top to the bottom, 40 px a frame, each frame painted.
    LibraryListView* list = sidebar.list();
    QWidget* viewport = list->viewport();
    QImage frame(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    // The processor time of each frame beside its wall time: on a loaded machine a frame's wall time also
    // holds the time it waited for a core.
    std::vector<double> frameCpu;
    QScrollBar* bar = list->verticalScrollBar();
    for (int value = 0; value <= bar->maximum(); value += 40) {
        const auto start = WallClock::now();
        const double cpuStart = threadCpuMilliseconds();
        bar->setValue(value);
        viewport->render(&frame);
        frames.push_back(sinceMilliseconds(start));
        frameCpu.push_back(threadCpuMilliseconds() - cpuStart);
    }
    const size_t slowestFrame =
        static_cast<size_t>(std::max_element(frames.begin(), frames.end()) - frames.begin());
    const double slowestFrameCpu = frameCpu.empty() ? 0 : frameCpu[slowestFrame];
    const size_t framesOver16 =
        static_cast<size_t>(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms >= 16; }));
    std::sort(frames.begin(), frames.end());
    std::sort(frameCpu.begin(), frameCpu.end());

    // One progress report on a song in view: the list follows the library, the row is repainted.
    bar->setValue(0);
    std::vector<double> reports, repaints;
    for (int i = 0; i < 50; ++i) {
        library[2].stage = RenderStage::mastering;
        library[2].progress = 0.01 * i;
        const auto start = WallClock::now();
        sidebar.setLibrary(library, library[0].id, "en");
        reports.push_back(sinceMilliseconds(start));
        const auto paint = WallClock::now();
        viewport->render(&frame, QPoint(), QRegion(list->rowRect(2)));
        repaints.push_back(sinceMilliseconds(paint));
    }
    std::sort(reports.begin(), reports.end());
    std::sort(repaints.begin(), repaints.end());
    // The same report told by the library's store: the list looks at the one row whose track changed.
    TrackStore store;
    store.setInitial(library);
    std::vector<double> storeReports;
    for (int i = 0; i < 50; ++i) {
        std::vector<TrackChange> changes;
        const auto observer = store.observe([&](const TrackChange& change) { changes.push_back(change); });
        store.update(library[2].id, [i](MasterTrack& t) { t.progress = 0.5 + 0.01 * i; });
        store.removeObserver(observer);
        const auto start = WallClock::now();
        sidebar.applyTrackChanges(store, changes, library[0].id, "en");
        storeReports.push_back(sinceMilliseconds(start));
    }
    std::sort(storeReports.begin(), storeReports.end());

    std::printf("library list of %d tracks (%d-value overviews)\n", tracks, buckets);
    std::printf("  built and painted: %.1f ms (goal < 30 ms)\n", buildMs);
    if (!frames.empty())
        std::printf(
            "  scrolled: %zu frames, median %.2f ms, 99th percentile %.2f ms, slowest %.2f ms (frame %zu, "
            "%.2f ms of processor time), %zu frames of 16 ms or more (goal < 16 ms each); processor time "
            "per frame: median %.2f ms, slowest %.2f ms\n",
            frames.size(), frames[frames.size() / 2], frames[frames.size() * 99 / 100], frames.back(),
            slowestFrame, slowestFrameCpu, framesOver16, frameCpu[frameCpu.size() / 2], frameCpu.back());
    std::printf(
        "  one progress report: the list follows the library in %.3f ms (median, slowest %.3f ms), "
        "its row repainted in %.3f ms\n",
        reports[reports.size() / 2], reports.back(), repaints[repaints.size() / 2]);
    std::printf(
        "  the same report from the library's store: the list follows it in %.3f ms (median, slowest "
        "%.3f ms), %zu row compared\n",
        storeReports[storeReports.size() / 2], storeReports.back(),
        sidebar.list()->libraryModel()->rowsCompared());

    // The studio's start-up to a drawn window: the view model restores the generated manifest, the binding
    // fills the sidebar, the stage and the inspector, and each is painted once.
    {
        const auto root =
            std::filesystem::temp_directory_path() / ("zantoro-bench-list-" + Uuid::random().text());
        const LibraryFolders folders = LibraryFolders::under(root);
        nlohmann::json manifest = {{"tracks", nlohmann::json::array()}};
        for (int i = 0; i < tracks; ++i) {
            const Uuid id = Uuid::random();
            writeFileAtomically(folders.audioDirectory() / (id.text() + "-source.float32.wav"), "");
            nlohmann::json record = bench::storedTrackRecord(id, "Song " + std::to_string(i), 215.0);
            record["waveformSeed"] = i;
            record["waveformValues"] = overview(i, buckets);
            record["rmsWaveformValues"] = overview(i + 1, buckets);
            record["masteredWaveformValues"] = overview(i + 2, buckets);
            record["masteredRMSWaveformValues"] = overview(i + 3, buckets);
            manifest["tracks"].push_back(std::move(record));
        }
        writeFileAtomically(folders.libraryDirectory() / "library.json", manifest.dump(2));
        manifest = nullptr;

        RuntimeHarness harness;
        SettingsStore settings(root / "settings.json");
        NoService service;
        AudioPreviewEngine player([] { return std::make_unique<NullAudioOutputDevice>(); },
                                  harness.scheduler(), harness.clock(), settings);
        const auto started = WallClock::now();
        MasteringStudioViewModel vm(
            StudioDependencies{harness.runtime(), service, player, settings, folders, [](std::string_view) {},
                               [](std::string_view key) { return std::string(key); }});
        harness.runUntilIdle();
        const double usableMs = sinceMilliseconds(started);
        StudioViewsBinding binding(vm);
        QWidget window;
        window.resize(1400, 900);
        LibrarySidebar* studioSidebar = binding.makeSidebar(&window);
        MainStageView* stage = binding.makeStage(&window);
        InspectorView* inspector = binding.makeInspector(&window);
        studioSidebar->setGeometry(0, 0, 320, 900);
        stage->setGeometry(320, 0, 720, 900);
        inspector->setGeometry(1040, 0, 360, 900);
        window.show();
        QApplication::processEvents();
        QImage drawn(window.size(), QImage::Format_ARGB32_Premultiplied);
        window.render(&drawn);
        const double drawnMs = sinceMilliseconds(started);
        std::printf("  studio start-up, %d tracks: usable view model %.1f ms, drawn window %.1f ms\n", tracks,
                    usableMs, drawnMs);

        // A progress report on one song of the studio's library, as a render sends it (stage, progress,
        // note), up to the sidebar's row: the main thread's processor time of the changes, the view
        // model's notifications and the binding's refresh.
        const Uuid song = vm.store().library.get()[vm.store().library.size() / 2].id;
        std::vector<double> studioReports;
        for (int i = 0; i < 50; ++i) {
            const double cpuStart = threadCpuMilliseconds();
            vm.store().library.update(song, [](MasterTrack& t) { t.stage = RenderStage::mastering; });
            vm.store().library.update(song, [i](MasterTrack& t) { t.progress = 0.01 * i; });
            vm.store().library.update(song,
                              [i](MasterTrack& t) { t.lastRenderNote = "Mastering " + std::to_string(i); });
            binding.refreshNow();
            studioReports.push_back(threadCpuMilliseconds() - cpuStart);
        }
        std::sort(studioReports.begin(), studioReports.end());
        std::printf(
            "  one progress report on one song of %d, through the view model and the binding: %.3f ms of "
            "main-thread processor time (median, slowest %.3f ms; goal < 0.2 ms)\n",
            tracks, studioReports[studioReports.size() / 2], studioReports.back());
        harness.discardAll();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    return 0;
}
