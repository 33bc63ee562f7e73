// Start-up of the studio with a large library: restore of a generated library of 1,000 tracks (manifest
// and audio references, no audio resident) up to a usable view model, then the decoding of the other
// tracks' overviews the pool does after it. Prints the times and the memory the view model holds
// (resident set growth), what saves cost the library's file queue, then what one library change costs the
// main thread with the whole library loaded.
// Usage: bench_studio_startup [tracks] [overview buckets] [busy threads]
// With busy threads (e.g. `taskset -c 0,1 bench_studio_startup 1000 2048 2`) that many threads spin at
// the same priority beside it, as on a machine whose cores are both busy.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>

#include <malloc.h>

#include <nlohmann/json.hpp>

#include "engine/mastering_service.h"
#include "model/json_fields.h"
#include "model/packed_number_arrays.h"
#include "model/persisted_library_manifest.h"
#include "platform/atomic_file.h"
#include "platform/null_audio_output_device.h"
#include "preview/audio_preview_engine.h"
#include "runtime/testing/runtime_harness.h"
#include "studio/core/mastering_studio_view_model.h"

using namespace zantoro;

namespace {

double threadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

class NoService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback) override {
        return {};
    }
};

nlohmann::json generatedTrack(int index, int buckets, std::vector<std::string>& files) {
    const Uuid id = Uuid::random();
    std::vector<double> overview(static_cast<size_t>(buckets));
    for (int i = 0; i < buckets; ++i)
        overview[static_cast<size_t>(i)] = 0.2 + 0.6 * ((i * 7919 + index) % 1000) / 1000.0;
    const std::string source = id.text() + "-source.float32.wav";
    const std::string master = id.text() + "-master.float32.wav";
    files.push_back(source);
    files.push_back(master);
    return {{"id", id.text()},
            {"name", "Song " + std::to_string(index)},
            {"subtitle", "WAV"},
            {"duration", 215.0},
            {"fileSize", "41.3 MB"},
            {"fileTypeLabel", "WAV"},
            {"hasMasteredAudio", true},
            {"metrics",
             {{"originalLufs", -15.2},
              {"masteredLufs", -11.1},
              {"truePeak", -1.0},
              {"dynamicRange", 8.5},
              {"stereoImage", 74},
              {"clarityScore", 71}}},
            {"options", {{"loudness", -11.2}}},
            {"lastRenderedOptions", {{"loudness", -11.2}}},
            {"waveformSeed", index},
            {"sourceFilename", source},
            {"masteredFilename", master},
            {"masteredVersionFilenames", {{"balanced", master}}},
            {"waveformValues", overview},
            {"rmsWaveformValues", overview},
            {"masteredWaveformValues", overview},
            {"masteredRMSWaveformValues", overview},
            {"notes", "Generated"}};
}

}  // namespace

int main(int argc, char** argv) {
    const int trackCount = argc > 1 ? std::stoi(argv[1]) : 1000;
    const int buckets = argc > 2 ? std::stoi(argv[2]) : 512;
    const int busyThreads = argc > 3 ? std::stoi(argv[3]) : 0;
    std::atomic<bool> spinning{true};
    std::vector<std::thread> spinners;
    for (int i = 0; i < busyThreads; ++i)
        spinners.emplace_back([&spinning] {
            volatile unsigned long sink = 0;
            while (spinning.load(std::memory_order_relaxed)) sink = sink + 1;
        });
    const auto root =
        std::filesystem::temp_directory_path() / ("zantoro-bench-startup-" + Uuid::random().text());
    const LibraryFolders folders = LibraryFolders::under(root);

    std::vector<std::string> files;
    nlohmann::json manifest = {{"tracks", nlohmann::json::array()}};
    for (int i = 0; i < trackCount; ++i) manifest["tracks"].push_back(generatedTrack(i, buckets, files));
    manifest["selectedTrackID"] = manifest["tracks"][0]["id"];
    const std::string text = manifest.dump(2);
    writeFileAtomically(folders.libraryDirectory() / "library.json", text);
    for (const auto& name : files) writeFileAtomically(folders.audioDirectory() / name, "");

    RuntimeHarness harness;
    SettingsStore settings(root / "settings.json");
    NoService service;
    AudioPreviewEngine player([] { return std::make_unique<NullAudioOutputDevice>(); }, harness.scheduler(),
                              harness.clock(), settings);

    const long before = residentKilobytes();
    const auto started = std::chrono::steady_clock::now();
    const double cpuStarted = threadCpuMilliseconds();
    auto model = std::make_unique<MasteringStudioViewModel>(
        StudioDependencies{harness.runtime(), service, player, settings, folders, [](std::string_view) {},
                           [](std::string_view key) { return std::string(key); }});
    harness.runUntilIdle();
    const double milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const double cpuMilliseconds = threadCpuMilliseconds() - cpuStarted;
    const long usable = residentKilobytes();
    // The overviews of the tracks not on screen: decoded by the pool after start-up (here on this thread,
    // one job after the other; the studio's pool runs them on its threads).
    const auto decodeStarted = std::chrono::steady_clock::now();
    const double decodeCpuStarted = threadCpuMilliseconds();
    size_t decodeJobs = 0;
    while (harness.pool().runNextLabelled("library overviews")) ++decodeJobs;
    const double decodeMilliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decodeStarted).count();
    const double decodeCpu = threadCpuMilliseconds() - decodeCpuStarted;
    malloc_trim(0);
    const long after = residentKilobytes();

    std::printf("studio start-up: %d tracks, %d-value overviews, manifest %.1f MB, %d busy threads\n",
                trackCount, buckets, static_cast<double>(text.size()) / 1e6, busyThreads);
    // On a loaded machine the wall time includes waiting for a core; the CPU time is the work itself.
    std::printf("  time to a usable view model: %.1f ms wall, %.1f ms CPU (goal < 150 ms)\n", milliseconds,
                cpuMilliseconds);
    std::printf("  then the other tracks' overviews on the pool: %zu jobs, %.1f ms wall, %.1f ms CPU\n",
                decodeJobs, decodeMilliseconds, decodeCpu);
    std::printf("  memory held: %.1f MB resident growth once decoded (%.1f MB when usable; goal < 50 MB)\n",
                static_cast<double>(after - before) / 1024.0, static_cast<double>(usable - before) / 1024.0);
    // A save without audio (the debounced one after a selection change): the main thread only takes the
    // snapshot; the library's file queue writes it.
    // The first save serialises every track; a save after a notes edit serialises that track and copies
    // the others' text from the manifest the first one wrote.
    for (int i = 0; i < 3; ++i) {
        if (i == 2)
            model->controls().saveTrackNotes("Edited notes", model->store().library.get()[model->store().library->size() / 2].id);
        const auto saveStarted = std::chrono::steady_clock::now();
        const double cpuSaveStarted = threadCpuMilliseconds();
        model->saves().save(false, false);
        const auto taken = std::chrono::steady_clock::now();
        const double cpuTaken = threadCpuMilliseconds();
        const double mainCpu = cpuTaken - cpuSaveStarted;
        harness.runAllWork();
        const double queueCpu = threadCpuMilliseconds() - cpuTaken;
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        // The first snapshot makes the store's shared record of every track; the later ones share them.
        std::printf(
            "  save %d (no audio%s): main thread %.2f ms wall, %.2f ms CPU%s; file queue %.1f ms wall, %.1f ms "
            "CPU%s\n",
            i + 1,
            i == 0   ? ", every track serialised"
            : i == 1 ? ", unchanged"
                     : ", after a notes edit",
            ms(saveStarted, taken), mainCpu, i > 0 ? " (goal < 2 ms)" : "",
            ms(taken, std::chrono::steady_clock::now()), queueCpu, i == 2 ? " (goal < 200 ms CPU)" : "");
    }
    // The generated manifest is written with full-precision numbers, as older builds wrote them; the
    // saves above rewrite it as the studio writes it today.
    std::printf(
        "  manifest as saved: %.1f MB\n",
        static_cast<double>(std::filesystem::file_size(folders.libraryDirectory() / "library.json")) / 1e6);
    std::printf("  library: %zu tracks, %zu references, selection %s\n", model->store().library->size(),
                model->store().audioReferences.size(), model->store().selectedTrackID.get() ? "restored" : "none");
    // One library change with the whole library loaded: what the main thread pays for a mastering
    // progress report (three changes of one track), a notes edit and a selection. Each is the mean of a
    // few repeats; the debounced save they schedule is not part of it.
    {
        const auto& tracks = model->store().library.get();
        const size_t middle = tracks.size() / 2;
        const Uuid middleID = tracks[middle].id;
        constexpr int kRepeats = 10;
        auto measure = [&](const char* label, auto&& change) {
            double wall = 0, cpu = 0;
            for (int i = 0; i < kRepeats; ++i) {
                const auto started = std::chrono::steady_clock::now();
                const double cpuStarted = threadCpuMilliseconds();
                change(i);
                cpu += threadCpuMilliseconds() - cpuStarted;
                wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                            .count();
            }
            std::printf("  one library change, %s: main thread %.2f ms wall, %.2f ms CPU (goal: a few ms)\n",
                        label, wall / kRepeats, cpu / kRepeats);
        };
        measure("progress report (3 changes)", [&](int i) {
            model->store().library.update(middleID, [&](MasterTrack& t) { t.stage = RenderStage::mastering; });
            model->store().library.update(middleID, [&](MasterTrack& t) { t.progress = 0.1 * i; });
            model->store().library.update(
                middleID, [&](MasterTrack& t) { t.lastRenderNote = "Mastering " + std::to_string(i); });
        });
        measure("notes edited",
                [&](int i) { model->controls().saveTrackNotes("Notes " + std::to_string(i), middleID); });
        measure("selection", [&](int i) { model->store().selectedTrackID = tracks[i % 2 == 0 ? middle : 0].id; });
        harness.runAllWork();
        model->store().library.update(middleID, [&](MasterTrack& t) {
            t.stage = RenderStage::idle;
            t.progress = 0;
            t.lastRenderNote.clear();
        });
    }
    // Where the time goes: reading, JSON parsing, manifest decoding (the view model's restore does all
    // three).
    {
        auto t0 = std::chrono::steady_clock::now();
        const std::string bytes = readWholeFile(folders.libraryDirectory() / "library.json");
        auto t1 = std::chrono::steady_clock::now();
        const nlohmann::json generic = parseJsonDocument(bytes);
        auto t1b = std::chrono::steady_clock::now();
        const nlohmann::json parsed = parseJsonDocumentPackingNumbers(bytes, kLibraryOverviewKeys);
        auto t2 = std::chrono::steady_clock::now();
        const auto decoded = PersistedLibraryManifest::fromJson(parsed);
        auto t3 = std::chrono::steady_clock::now();
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        const auto state = restoreLibrary(folders, [](std::string_view key) { return std::string(key); }, {});
        auto t4 = std::chrono::steady_clock::now();
        const auto deferred = restoreLibrary(
            folders, [](std::string_view key) { return std::string(key); }, {},
            std::chrono::system_clock::now(), OverviewDecoding::whenFirstUsed);
        auto t5 = std::chrono::steady_clock::now();
        std::printf(
            "  phases: read %.1f ms, parse %.1f ms (generic parse %.1f ms), decode %.1f ms (%zu tracks); "
            "whole restore %.1f ms, with the overviews left for later %.1f ms\n",
            ms(t0, t1), ms(t1b, t2), ms(t1, t1b), ms(t2, t3), decoded.tracks.size(), ms(t3, t4), ms(t4, t5));
    }

    // Start-up again, now from the manifest as the studio saved it. The memory figure is resident growth
    // over a process that already held one library, so it is only indicative.
    model.reset();
    {
        const long secondBefore = residentKilobytes();
        const auto secondStarted = std::chrono::steady_clock::now();
        model = std::make_unique<MasteringStudioViewModel>(
            StudioDependencies{harness.runtime(), service, player, settings, folders, [](std::string_view) {},
                               [](std::string_view key) { return std::string(key); }});
        harness.runUntilIdle();
        const double usableMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - secondStarted)
                .count();
        harness.runAllWork();
        std::printf(
            "  start-up from the saved manifest: %.1f ms to a usable view model, %.1f ms with every overview "
            "decoded, %.1f MB resident growth, %zu tracks\n",
            usableMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - secondStarted)
                .count(),
            static_cast<double>(residentKilobytes() - secondBefore) / 1024.0, model->store().library->size());
    }
    model.reset();
    spinning = false;
    for (auto& spinner : spinners) spinner.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
