// Import of a long song through the view model on real threads: a 10-minute 44.1 kHz stereo FLAC is
// generated with ffmpeg, imported (decoded and stored on the library's audio queue) and mastered by the
// local engine. Prints the longest stretch the main thread was busy with one action (goal: under 50 ms),
// the time until the track is listed and until its master is ready.
// Usage: bench_studio_import [seconds of audio, default 600]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/mastering_service.h"
#include "localization/app_support_directory.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "preview/audio_preview_engine.h"
#include "runtime/event_loop.h"
#include "studio/core/mastering_studio_view_model.h"

using namespace zantoro;
using WallClock = std::chrono::steady_clock;

namespace {

double millisecondsBetween(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The event loop with every action timed: the main thread is busy for exactly the actions it runs.
class TimedLoop final : public MainExecutor, public Scheduler {
public:
    explicit TimedLoop(EventLoop& loop) : loop_(loop) {}
    void post(std::function<void()> action) override { loop_.post(timed(std::move(action), "posted")); }
    TaskID after(std::chrono::nanoseconds delay, std::function<void()> action) override {
        return loop_.after(delay, timed(std::move(action), "timer"));
    }
    void cancel(TaskID task) noexcept override { loop_.cancel(task); }

    // Times a direct call made on the main thread (the import entry point itself).
    template <class F>
    void measure(F&& action, const char* kind) {
        timed(std::function<void()>(std::forward<F>(action)), kind)();
    }

    struct Stretch {
        double milliseconds;
        std::string kind;
        double at;  // ms since the import began
    };
    std::vector<Stretch> stretches;
    WallClock::time_point origin = WallClock::now();

private:
    std::function<void()> timed(std::function<void()> action, const char* kind) {
        return [this, action = std::move(action), kind] {
            const auto begin = WallClock::now();
            action();
            const auto end = WallClock::now();
            std::lock_guard lock(mutex_);
            stretches.push_back({millisecondsBetween(begin, end), kind, millisecondsBetween(origin, begin)});
        };
    }

    EventLoop& loop_;
    std::mutex mutex_;
};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const auto root =
        std::filesystem::temp_directory_path() / ("zantoro-bench-import-" + Uuid::random().text());
    std::filesystem::create_directories(root / "Music");
    const auto song = root / "Music" / "Long Mix.flac";

    const std::string generate =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc="
        "0.3*sin(2*PI*55*t)*exp(-4*mod(t\\,0.5))+0.08*sin(2*PI*220*t)+0.08*sin(2*PI*277.2*t)+0.03*(random(0)-"
        "0.5)|"
        "0.3*sin(2*PI*55*t)*exp(-4*mod(t\\,0.5))+0.08*sin(2*PI*329.6*t)+0.08*sin(2*PI*277.2*t)+0.03*(random("
        "1)-0.5)"
        ":s=44100:d=" +
        std::to_string(seconds) + "\" -c:a flac -sample_fmt s16 '" + song.string() + "'";
    const auto generateStart = WallClock::now();
    if (std::system(generate.c_str()) != 0 || !std::filesystem::exists(song)) {
        std::fprintf(stderr, "could not generate the FLAC with ffmpeg\n");
        return 1;
    }
    std::printf("generated %d s of 44.1 kHz stereo FLAC (%.1f MB) in %.1f s\n", seconds,
                static_cast<double>(std::filesystem::file_size(song)) / 1e6,
                millisecondsBetween(generateStart, WallClock::now()) / 1000);

    ResourceBundle::setMainForTesting(ResourceBundle(ZANTORO_TEST_RESOURCES, ZANTORO_TEST_RESOURCES));
    setAppSupportRootForTesting(root / "support");
    int status = 0;
    {
        EventLoop loop;
        ThreadWorkerPool pool(2, 1);
        TimedLoop timed(loop);
        Runtime runtime{timed, timed, pool, SteadyClock::shared()};
        SettingsStore settings(root / "settings.json");
        LocalMasteringService service;
        AudioPreviewEngine player([] { return std::make_unique<NullAudioOutputDevice>(); }, timed,
                                  SteadyClock::shared(), settings, [](std::string_view) {});
        auto vm = std::make_unique<MasteringStudioViewModel>(StudioDependencies{
            runtime, service, player, settings, LibraryFolders::under(root), [](std::string_view line) {
                std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
            }});
        loop.runFor(std::chrono::milliseconds(100));  // start-up settles

        timed.stretches.clear();
        timed.origin = WallClock::now();
        const auto start = timed.origin;
        std::optional<WallClock::time_point> listed, ready;
        timed.measure([&] { vm->importAudio(song); }, "importAudio");
        const bool finished = loop.runUntil(
            [&] {
                const auto& tracks = vm->library.get();
                if (!listed && !tracks.empty()) listed = WallClock::now();
                if (tracks.empty()) return vm->presentedError.get().has_value();
                const MasterTrack& track = tracks.front();
                if (track.stage == RenderStage::failed) return true;
                if (track.stage == RenderStage::ready && vm->foregroundMasterVersionRequests.get().empty()) {
                    ready = WallClock::now();
                    return true;
                }
                return false;
            },
            std::chrono::minutes(30));
        loop.runFor(std::chrono::milliseconds(200));  // the preview reload after the master

        if (vm->presentedError.get()) std::printf("alert: %s\n", vm->presentedError.get()->message.c_str());
        if (!finished || !ready) {
            std::printf("the import did not finish\n");
            status = 1;
        }
        auto longest = timed.stretches;
        std::sort(longest.begin(), longest.end(),
                  [](const auto& a, const auto& b) { return a.milliseconds > b.milliseconds; });
        std::printf("main thread: %zu actions\n", timed.stretches.size());
        std::printf("longest main-thread stretch: %.1f ms (goal under 50 ms)\n",
                    longest.empty() ? 0.0 : longest.front().milliseconds);
        for (size_t i = 0; i < std::min<size_t>(5, longest.size()); ++i)
            std::printf("  %6.1f ms  %-12s at %.0f ms\n", longest[i].milliseconds, longest[i].kind.c_str(),
                        longest[i].at);
        if (listed) std::printf("track listed after %.0f ms\n", millisecondsBetween(start, *listed));
        if (ready) std::printf("master ready after %.1f s\n", millisecondsBetween(start, *ready) / 1000);
        vm.reset();
        pool.waitForIdle();
        loop.runReady();
    }
    setAppSupportRootForTesting(std::nullopt);
    ResourceBundle::setMainForTesting(std::nullopt);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return status;
}
