// What the view-model benchmarks share: a temporary library with its resources, the studio on real threads
// (an event loop whose every action is timed, the thread pool, a player on the null device), a float32 WAV
// writer for long generated songs and the stored track record that library.json holds.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "audio/pcm_buffer.h"
#include "engine/mastering_service.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/event_loop.h"
#include "runtime/worker_pool.h"
#include "studio/core/mastering_studio_view_model.h"

namespace zantoro::bench {

using WallClock = std::chrono::steady_clock;

inline double millisecondsBetween(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

inline double millisecondsSince(WallClock::time_point start) {
    return millisecondsBetween(start, WallClock::now());
}

inline double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// A temporary folder holding the library, the settings and the application support folder, with the
// build's resources as the bundle. Everything is removed when it goes.
class BenchFolder {
public:
    explicit BenchFolder(const std::string& name)
        : root_(std::filesystem::temp_directory_path() /
                ("zantoro-bench-" + name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(root_);
        std::filesystem::create_directories(folders().audioDirectory());
        std::filesystem::create_directories(folders().libraryDirectory());
        ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
        setAppSupportRootForTesting(root_ / "support");
    }
    ~BenchFolder() {
        setAppSupportRootForTesting(std::nullopt);
        ResourceBundle::setMainForTesting(std::nullopt);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    LibraryFolders folders() const { return LibraryFolders::under(root_); }
    std::filesystem::path audioFile(const std::string& name) const {
        return folders().audioDirectory() / name;
    }
    void writeManifest(const nlohmann::json& manifest) const {
        std::ofstream(folders().libraryDirectory() / "library.json") << manifest.dump();
    }

private:
    std::filesystem::path root_;
};

// The event loop with every action timed: the main thread is busy for exactly the actions it runs.
class TimedLoop final : public MainExecutor, public Scheduler {
public:
    explicit TimedLoop(EventLoop& loop) : loop_(loop) {}
    void post(std::function<void()> action) override { loop_.post(timed(std::move(action), "posted")); }
    TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) override {
        return loop_.after(delay, timed(std::move(action), "timer"));
    }
    void cancel(TaskID task) noexcept override { loop_.cancel(task); }

    // Times a direct call made on the main thread (an entry point the benchmark calls itself).
    template <class F>
    void measure(F&& action, const char* kind) {
        timed(std::function<void()>(std::forward<F>(action)), kind)();
    }

    struct Stretch {
        double milliseconds;     // wall time: what the user waits
        double cpuMilliseconds;  // the main thread's own CPU time (less when the machine is loaded)
        std::string kind;
        double at;  // ms since `origin`
    };

    // Forgets the stretches so far and counts from now.
    void restart() {
        std::lock_guard lock(mutex_);
        stretches_.clear();
        origin_ = WallClock::now();
    }
    WallClock::time_point origin() const { return origin_; }
    std::vector<Stretch> stretches() const {
        std::lock_guard lock(mutex_);
        return stretches_;
    }
    // The longest first.
    std::vector<Stretch> longest(size_t count) const {
        auto all = stretches();
        std::sort(all.begin(), all.end(),
                  [](const auto& a, const auto& b) { return a.milliseconds > b.milliseconds; });
        all.resize(std::min(count, all.size()));
        return all;
    }

private:
    static double threadCpuMilliseconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    std::function<void()> timed(std::function<void()> action, const char* kind) {
        return [this, action = std::move(action), kind] {
            const double cpuBegin = threadCpuMilliseconds();
            const auto begin = WallClock::now();
            action();
            const auto end = WallClock::now();
            const double cpu = threadCpuMilliseconds() - cpuBegin;
            std::lock_guard lock(mutex_);
            stretches_.push_back(
                {millisecondsBetween(begin, end), cpu, kind, millisecondsBetween(origin_, begin)});
        };
    }

    EventLoop& loop_;
    mutable std::mutex mutex_;
    std::vector<Stretch> stretches_;
    WallClock::time_point origin_ = WallClock::now();
};

// The pool's jobs as they pass, for a benchmark that wants to see what waited behind what: each job's
// label and priority with the times it was submitted, started and ended (ms since `restart()`). Off
// until `recording` is set; the jobs themselves run unchanged on the wrapped pool.
class JobTrace final : public WorkerPool {
public:
    struct Entry {
        std::string label;
        WorkPriority priority;
        double submitted = -1, started = -1, ended = -1;
    };
    explicit JobTrace(WorkerPool& pool) : pool_(pool) {}

    std::atomic<bool> recording{false};
    void restart() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        origin_ = WallClock::now();
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    double now() const { return millisecondsSince(origin_); }

protected:
    void enqueue(Job job) override {
        if (!recording.load()) return pool_.submit(job.priority, std::move(job.run), std::move(job.label));
        size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = entries_.size();
            entries_.push_back(Entry{job.label, job.priority, now(), -1, -1});
        }
        pool_.submit(
            job.priority,
            [this, index, run = std::move(job.run)] {
                mark(index, &Entry::started);
                run();
                mark(index, &Entry::ended);
            },
            std::move(job.label));
    }

private:
    void mark(size_t index, double Entry::*field) {
        std::lock_guard lock(mutex_);
        if (index < entries_.size()) entries_[index].*field = now();
    }
    WorkerPool& pool_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    WallClock::time_point origin_ = WallClock::now();
};

// A mastering service for benchmarks that never master: every call fails at once.
class NoMasteringService final : public MasteringService {
public:
    std::future<MasterRenderResult> master(Float32AudioClipPtr, MasteringOptions, PremiumFinishingPack,
                                           MasteringProgressCallback) override {
        std::promise<MasterRenderResult> promise;
        promise.set_exception(std::make_exception_ptr(Error("Bench", 1, "no mastering here")));
        return promise.get_future();
    }
};

// The studio as the application runs it, without Qt: the view model on an event loop (timed), the thread
// pool as the application sizes it, and a player on a null device that renders on its own thread at the
// sample rate (or on the output `output` makes). The view model starts with start(), after the library on
// disk is arranged.
class StudioBench {
public:
    // The pool as the application sizes it by default; `captures` keeps what the null device renders
    // (for audible()); `output`, when given, makes the player's output instead of the null device.
    StudioBench(const BenchFolder& folder, MasteringService& service, unsigned userInitiatedThreads = 0,
                unsigned utilityThreads = 2, bool captures = false, AudioOutputDeviceFactory output = {})
        : folder_(folder),
          service_(service),
          capturesOutput(captures),
          timed(loop),
          pool(userInitiatedThreads, utilityThreads),
          jobs(pool),
          runtime{timed, timed, jobs, SteadyClock::shared()},
          settings(folder.root() / "settings.json"),
          player(
              [this, output]() -> std::unique_ptr<AudioOutputDevice> {
                  if (output) {
                      ++devicesMade;
                      return output();
                  }
                  NullAudioOutputDevice::Options options;
                  options.mode = NullAudioOutputDevice::Mode::threaded;
                  options.blockSize = 512;
                  options.pacedToSampleRate = true;
                  options.capturesOutput = capturesOutput;
                  auto made = std::make_unique<NullAudioOutputDevice>(options);
                  device = made.get();
                  ++devicesMade;
                  return made;
              },
              timed, SteadyClock::shared(), settings, [](std::string_view) {}) {}

    ~StudioBench() {
        vm.reset();
        pool.waitForIdle();
        loop.runReady();
    }
    StudioBench(const StudioBench&) = delete;
    StudioBench& operator=(const StudioBench&) = delete;

    MasteringStudioViewModel& start() {
        vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
            runtime, service_, player, settings, folder_.folders(), [](std::string_view line) {
                std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
            }});
        return *vm;
    }

    // Whether the device rendered anything audible since the last call.
    bool audible() {
        if (!device) return false;
        const auto captured = device->captured();
        device->clearCaptured();
        for (const auto& channel : captured)
            for (float sample : channel)
                if (std::abs(sample) > 1e-4f) return true;
        return false;
    }

private:
    const BenchFolder& folder_;
    MasteringService& service_;

public:
    const bool capturesOutput;
    EventLoop loop;
    TimedLoop timed;
    ThreadWorkerPool pool;
    JobTrace jobs;
    Runtime runtime;
    SettingsStore settings;
    NullAudioOutputDevice* device = nullptr;
    int devicesMade = 0;  // a new device is a new output stream (the format changed)
    AudioPreviewEngine player;
    std::unique_ptr<MasteringStudioViewModel> vm;
};

// The library's canonical float32 WAV of `seconds` of stereo audio, written in pieces so long songs never
// sit in memory whole: the header of a one-frame image with its sizes patched, then the samples
// `sample(frame, channel)` gives.
inline void writeFloat32Wav(const std::filesystem::path& path, double rate, double seconds,
                            const std::function<float(uint64_t frame, int channel)>& sample) {
    const auto frames = static_cast<uint64_t>(seconds * rate);
    std::vector<std::vector<float>> one(2, std::vector<float>(1, 0.0f));
    const auto image = Float32AudioClip::float32WavData(*PcmBuffer::fromChannels(rate, one));
    std::vector<uint8_t> header(image->begin(), image->begin() + 44);
    const uint64_t dataSize = frames * 2 * sizeof(float);
    auto put32 = [&](size_t offset, uint32_t value) { std::memcpy(header.data() + offset, &value, 4); };
    put32(4, static_cast<uint32_t>(36 + dataSize));
    put32(40, static_cast<uint32_t>(dataSize));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<float> chunk;
    const uint64_t chunkFrames = 1 << 16;
    for (uint64_t start = 0; start < frames; start += chunkFrames) {
        const uint64_t count = std::min(chunkFrames, frames - start);
        chunk.resize(count * 2);
        for (uint64_t i = 0; i < count; ++i) {
            chunk[2 * i] = sample(start + i, 0);
            chunk[2 * i + 1] = sample(start + i, 1);
        }
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size() * 4));
    }
}

// A stored track record as library.json holds it, with only its source on disk; callers add the master.
inline nlohmann::json storedTrackRecord(const Uuid& id, const std::string& name, double seconds) {
    return {{"id", id.text()},
            {"name", name},
            {"subtitle", "WAV"},
            {"duration", seconds},
            {"fileSize", "—"},
            {"fileTypeLabel", "WAV"},
            {"hasMasteredAudio", false},
            {"metrics",
             {{"originalLufs", -18.0},
              {"masteredLufs", -11.0},
              {"truePeak", -1.0},
              {"dynamicRange", 9.0},
              {"stereoImage", 70},
              {"clarityScore", 70}}},
            {"options", {{"dynamics", "Balanced"}}},
            {"waveformSeed", 7},
            {"previewSource", "Original Track"},
            {"sourceFilename", id.text() + "-source.float32.wav"}};
}

inline nlohmann::json storedManifest(const nlohmann::json& track, const Uuid& selected) {
    return nlohmann::json{{"tracks", {track}}, {"selectedTrackID", selected.text()}};
}

}  // namespace zantoro::bench
