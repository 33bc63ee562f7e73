// How long the studio's main thread stays away from its event loop while songs are imported, mastered and
// their other versions rendered in the background: the window (offscreen) over a fresh library, the songs
// imported one after the other, a 5 ms heartbeat on the main thread. Prints the gaps' distribution and,
// for every gap over the threshold, the main thread's stacks sampled while it lasted (a watchdog thread
// interrupts the main thread every 10 ms of a gap), so that what blocks the window can be named.
//
//   bench_app_main_thread_gaps [--threshold MS] [--seconds S] [--quiet Q] [--export SECONDS] [file ...]
// Without files: the first two pieces of Debian's singularity-music package. The run ends when every song
// is mastered and the library has not changed for Q seconds (default 20; the other versions may still be
// rendering then), or after S seconds (default 300). Quitting is not measured.
//
// --export SECONDS: a generated song of that length is imported instead, and once it is mastered it is
// exported as MP3 320 kbps through the studio's own flow (the master pass, the master stored in the
// library, the encode); the run ends when the export is done and reports the longest stall of the main
// thread while it ran.
#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/studio_application.h"
#include "localization/app_localization.h"
#include "platform/child_signal.h"
#include "platform/null_audio_output_device.h"
#include "platform/resource_bundle.h"
#include "platform/settings_store.h"
#include "studio/core/mastering_studio_view_model.h"
#include "studio/library/library_folders.h"
#include "studio/services/file_dialogs.h"
#include "support/generated_music.h"
#include "support/offscreen_studio.h"
#include "support/studio_bench.h"
#include "views/qt/window_thread_fills.h"

using namespace zantoro;
using Steady = std::chrono::steady_clock;

namespace {

std::atomic<int64_t> lastBeatNs{0};
pthread_t mainThread;

// One stack sampled from the signal handler: written there, read by the watchdog once `ready` is set.
struct Sample {
    void* frames[48];
    int depth = 0;
};
Sample pendingSample;
std::atomic<bool> sampleReady{false};

void sampleStack(int) {
    pendingSample.depth = backtrace(pendingSample.frames, 48);
    sampleReady.store(true, std::memory_order_release);
}

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

// What the calling thread did with its time so far: on a processor, and runnable but waiting for one (the
// kernel's scheduler statistics). A stall's wall time minus both is time it was blocked (a lock, a
// semaphore, a read). Only the first tells what the studio's own code cost.
struct ThreadTimes {
    int64_t cpuNs = 0;
    int64_t runnableNs = 0;
};

ThreadTimes callingThreadTimes() {
    ThreadTimes times;
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    times.cpuNs = static_cast<int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
    const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[128] = {};
        const ssize_t length = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        unsigned long long onCpu = 0, waiting = 0;
        if (length > 0 && std::sscanf(text, "%llu %llu", &onCpu, &waiting) == 2)
            times.runnableNs = static_cast<int64_t>(waiting);
    }
    return times;
}

std::string frameName(void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_sname) {
        char text[64];
        std::snprintf(text, sizeof text, "%p", address);
        return text;
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : info.dli_sname;
    std::free(demangled);
    if (name.size() > 160) name = name.substr(0, 157) + "...";
    return name;
}

// Every paint event's time on the main thread, by widget class.
struct PaintCost {
    int count = 0;
    double totalMs = 0;
    double maxMs = 0;
};

class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;
    std::map<std::string, PaintCost> paints;
    int updateRequests = 0;
    std::map<std::string, int> repaintsBySize;
    std::map<std::string, int> tallRepaintOwners;
    double updateMs = 0;

    bool notify(QObject* receiver, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Paint && type != QEvent::UpdateRequest)
            return QApplication::notify(receiver, event);
        const auto started = std::chrono::steady_clock::now();
        const bool result = QApplication::notify(receiver, event);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (type == QEvent::UpdateRequest) {
            ++updateRequests;
            updateMs += ms;
        } else {
            if (std::string_view(receiver->metaObject()->className()) == "zantoro::views::StudioBackground") {
                // The background lies under everything: its dirty region is the whole repaint's.
                const QRect box = static_cast<QPaintEvent*>(event)->region().boundingRect();
                const QRect all = static_cast<QWidget*>(receiver)->rect();
                if (box != all) {
                    // Each tall rectangle of the repaint, by the deepest widget whose frame holds it.
                    auto* root = static_cast<QWidget*>(receiver);
                    for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) {
                        if (rect.height() < 96) continue;
                        QWidget* owner = nullptr;
                        for (QWidget* w = root->childAt(rect.center()); w && w != root;
                             w = w->parentWidget()) {
                            const QRect frame(w->mapTo(root, QPoint(0, 0)), w->size());
                            if (frame.contains(rect)) {
                                owner = w;
                                break;
                            }
                        }
                        char size[48];
                        std::snprintf(size, sizeof size, " %dx%d", rect.width(), rect.height());
                        ++tallRepaintOwners[(owner ? std::string(owner->metaObject()->className()) + " " +
                                                         owner->objectName().toStdString()
                                                   : std::string("several widgets")) +
                                            size];
                    }
                }
                ++repaintsBySize[box == all                         ? "whole window"
                                 : box.height() >= all.height() / 2 ? "half the window's height or more"
                                 : box.height() >= 96               ? "96 px tall or more"
                                                                    : "smaller"];
            }
            PaintCost& cost = paints[receiver->metaObject()->className()];
            ++cost.count;
            cost.totalMs += ms;
            cost.maxMs = std::max(cost.maxMs, ms);
        }
        return result;
    }
};

// The export's save dialog, answered at once with a file in the run's folder.
class AnsweringDialogs final : public FileDialogs {
public:
    explicit AnsweringDialogs(std::filesystem::path file) : file_(std::move(file)) {}
    void openFile(OpenFileRequest, Completion done) override { done(std::nullopt); }
    void saveFile(SaveFileRequest, Completion done) override { done(file_); }
    void raiseOpenDialogs() override {}
    void savedFileWritten(FileDialogPurpose, const std::filesystem::path&) override {}

private:
    std::filesystem::path file_;
};

// A song of generated music (noise, kick, hat, a tone), written as a float32 WAV the import reads.
void writeGeneratedSong(const std::filesystem::path& path, double seconds) {
    constexpr double rate = 44100;
    const auto channels = bench::generatedMusicChannels(rate, seconds);
    bench::writeFloat32Wav(path, rate, seconds,
                           [&](uint64_t frame, int channel) { return channels[channel][frame] * 0.5f; });
}

struct Gap {
    double startedSeconds = 0;
    double milliseconds = 0;
    std::vector<std::vector<void*>> stacks;
};

// One interval between heartbeats longer than the threshold, as the main thread itself measured it: when it
// began, how long it was, and of that time how much it spent on a processor and runnable but waiting for one
// (the rest it was blocked).
struct Stall {
    double startedSeconds = 0;
    double milliseconds = 0;
    ThreadTimes spent;
};

}  // namespace

int main(int argc, char** argv) {
    restoreDefaultChildSignal();
    double thresholdMs = 40;
    double limitSeconds = 300;
    double quietSeconds = 20;
    double exportSeconds = 0;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--threshold" && i + 1 < argc)
            thresholdMs = std::atof(argv[++i]);
        else if (arg == "--quiet" && i + 1 < argc)
            quietSeconds = std::atof(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            limitSeconds = std::atof(argv[++i]);
        else if (arg == "--export" && i + 1 < argc)
            exportSeconds = std::atof(argv[++i]);
        else
            files.emplace_back(arg);
    }
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zantoro-bench-gaps-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "tmp");
    if (exportSeconds > 0) {
        files = {root / "Generated Song.wav"};
        writeGeneratedSong(files.front(), exportSeconds);
    }
    if (files.empty()) {
        const std::filesystem::path music = "/usr/share/games/singularity/music";
        std::vector<std::filesystem::path> found;
        std::error_code error;
        for (std::filesystem::directory_iterator it(music, error), end; !error && it != end;
             it.increment(error))
            found.push_back(it->path());
        std::sort(found.begin(), found.end());
        for (size_t i = 0; i < found.size() && i < 2; ++i) files.push_back(found[i]);
    }
    if (files.empty()) {
        std::printf("No music: name files or install singularity-music\n");
        return 1;
    }

    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication application(argc, argv);
    bench::OffscreenStudioSetup setup(root);
    StudioApplication::Options& options = setup.options;

    std::vector<Gap> gaps;
    std::mutex gapsMutex;
    std::vector<double> beatsMs;  // every interval between heartbeats
    std::vector<Stall> stalls;    // the intervals over the threshold
    // The export's window on the heartbeat: its longest interval, and the gaps that started inside it.
    std::atomic<bool> exporting{false};
    double exportStallMs = 0;
    ThreadTimes exportStallSpent;    // of the longest stall: on a processor, waiting for one
    double exportLongestWorkMs = 0;  // the most processor time the main thread spent between two beats
    double exportLongestWorkAt = 0;  // when that interval ended, seconds into the run
    double exportStartedSeconds = -1;
    double exportSecondsTaken = 0;
    bool formatChosen = false;
    AnsweringDialogs exportDialogs(root / "export.mp3");
    {
        StudioApplication studio(options);
        studio.show();
        MasteringStudioViewModel& vm = *studio.viewModel();

        mainThread = pthread_self();
        {
            // The first backtrace loads the unwinder: not from within the signal handler.
            void* warm[4];
            backtrace(warm, 4);
        }
        struct sigaction action {};
        action.sa_handler = sampleStack;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGPROF, &action, nullptr);

        const auto started = Steady::now();
        lastBeatNs = nowNs();
        QTimer heartbeat;
        int64_t previousBeat = lastBeatNs;
        const int64_t startedNs = lastBeatNs;
        ThreadTimes previousTimes = callingThreadTimes();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const int64_t now = nowNs();
            const ThreadTimes times = callingThreadTimes();
            beatsMs.push_back(static_cast<double>(now - previousBeat) / 1e6);
            if (beatsMs.back() > thresholdMs)
                stalls.push_back(
                    {static_cast<double>(previousBeat - startedNs) / 1e9,
                     beatsMs.back(),
                     {times.cpuNs - previousTimes.cpuNs, times.runnableNs - previousTimes.runnableNs}});
            if (exporting.load()) {
                const ThreadTimes spent{times.cpuNs - previousTimes.cpuNs,
                                        times.runnableNs - previousTimes.runnableNs};
                if (beatsMs.back() > exportStallMs) {
                    exportStallMs = beatsMs.back();
                    exportStallSpent = spent;
                }
                if (static_cast<double>(spent.cpuNs) / 1e6 > exportLongestWorkMs) {
                    exportLongestWorkMs = static_cast<double>(spent.cpuNs) / 1e6;
                    exportLongestWorkAt = static_cast<double>(now - startedNs) / 1e9;
                }
            }
            previousTimes = times;
            previousBeat = now;
            lastBeatNs.store(now);
        });
        heartbeat.start(5);

        std::atomic<bool> stop{false};
        std::thread watchdog([&] {
            Gap current;
            bool inGap = false;
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                const int64_t beat = lastBeatNs.load();
                const double sinceMs = static_cast<double>(nowNs() - beat) / 1e6;
                if (sinceMs > thresholdMs) {
                    if (!inGap) {
                        inGap = true;
                        current = Gap{};
                        current.startedSeconds =
                            std::chrono::duration<double>(Steady::now() - started).count() - sinceMs / 1e3;
                    }
                    sampleReady = false;
                    pthread_kill(mainThread, SIGPROF);
                    for (int i = 0; i < 100 && !sampleReady.load(std::memory_order_acquire); ++i)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                    if (sampleReady.load(std::memory_order_acquire))
                        current.stacks.emplace_back(pendingSample.frames,
                                                    pendingSample.frames + pendingSample.depth);
                    current.milliseconds = sinceMs;
                } else if (inGap) {
                    inGap = false;
                    std::lock_guard lock(gapsMutex);
                    gaps.push_back(std::move(current));
                }
            }
        });

        size_t next = 0;
        auto lastChange = Steady::now();
        size_t lastSignature = 0;
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            const auto now = Steady::now();
            // Songs are imported one at a time, each once the one before has its master.
            bool allReady = true;
            size_t signature = 0;
            for (const MasterTrack& track : vm.store().library.get()) {
                if (track.stage != RenderStage::ready) allReady = false;
                signature = signature * 31 + static_cast<size_t>(track.stage) +
                            static_cast<size_t>(track.progress * 1000);
            }
            signature = signature * 31 + vm.store().library->size();
            if (signature != lastSignature) {
                lastSignature = signature;
                lastChange = now;
            }
            if (allReady && next < files.size()) {
                std::printf("%6.1f s  import %s\n", std::chrono::duration<double>(now - started).count(),
                            files[next].filename().c_str());
                vm.importAudio(files[next++]);
                lastChange = now;
            }
            const bool quiet = now - lastChange > std::chrono::duration<double>(quietSeconds);
            if (stop.load()) return;
            if (exportSeconds > 0) {
                const double at = std::chrono::duration<double>(now - started).count();
                // Once the song is in the library and mastered (an empty library is "all ready" too).
                const bool mastered =
                    !vm.store().library->empty() && vm.imports().importsInProgress() == 0 && allReady;
                if (!exporting && exportStartedSeconds < 0 && next == files.size() && mastered) {
                    std::printf("%6.1f s  export as MP3 320 kbps\n", at);
                    vm.exportFlow().setServices(exportDialogs);
                    exportStartedSeconds = at;
                    exporting = true;
                    vm.exportFlow().exportSelectedTrack();
                }
                const auto& shown = vm.exportFlow().exportPresentation().get();
                // The format is chosen once the overlay offers it (as a person would click it).
                if (exporting && !formatChosen && shown && !shown->formatChoices.empty()) {
                    formatChosen = true;
                    vm.exportFlow().resolveExportFormatSelection(ExportFormat::mp3_320);
                }
                if (exporting && !vm.exportFlow().isExportFlowActive().get()) {
                    exporting = false;
                    exportSecondsTaken = at - exportStartedSeconds;
                    std::printf("%6.1f s  export %s\n", at,
                                shown && shown->isComplete ? "done" : "ended without a file");
                }
                if (exportStartedSeconds >= 0 && !exporting) {
                    stop = true;
                    heartbeat.stop();
                    application.quit();
                }
                if (now - started < std::chrono::duration<double>(limitSeconds)) return;
            }
            if ((next == files.size() && allReady && quiet) ||
                now - started > std::chrono::duration<double>(limitSeconds)) {
                // Quitting waits for the jobs on purpose: not a stall of the running window.
                stop = true;
                heartbeat.stop();
                application.quit();
            }
        });
        driver.start(50);
        QApplication::exec();
        stop = true;
        watchdog.join();
        signal(SIGPROF, SIG_IGN);
        std::printf("%6.1f s  done: %zu tracks\n",
                    std::chrono::duration<double>(Steady::now() - started).count(),
                    vm.store().library->size());
    }

    std::sort(beatsMs.begin(), beatsMs.end());
    auto at = [&](double q) {
        return beatsMs.empty() ? 0.0 : beatsMs[static_cast<size_t>(q * (beatsMs.size() - 1))];
    };
    std::printf(
        "heartbeat intervals (5 ms timer): %zu, median %.1f ms, 99%% %.1f ms, 99.9%% %.1f ms, max %.1f ms\n",
        beatsMs.size(), at(0.5), at(0.99), at(0.999), beatsMs.empty() ? 0.0 : beatsMs.back());
    std::printf("Qt's raster fills on the window thread: %s\n",
                views::rasterFillsStayOnTheWindowThread() ? "yes" : "no (split across Qt's thread pool)");
    std::printf("window repaints: %d, %.0f ms in all on the main thread\n", application.updateRequests,
                application.updateMs);
    for (const auto& [size, count] : application.repaintsBySize)
        std::printf("  repaints, %s: %d\n", size.c_str(), count);
    for (const auto& [owner, count] : application.tallRepaintOwners)
        std::printf("    tall repaint inside %s: %d\n", owner.c_str(), count);
    std::vector<std::pair<std::string, PaintCost>> costs(application.paints.begin(),
                                                         application.paints.end());
    std::sort(costs.begin(), costs.end(),
              [](const auto& a, const auto& b) { return a.second.totalMs > b.second.totalMs; });
    for (size_t i = 0; i < costs.size() && i < 15; ++i)
        std::printf("  %-40s %6d paints, %8.1f ms, longest %6.1f ms\n", costs[i].first.c_str(),
                    costs[i].second.count, costs[i].second.totalMs, costs[i].second.maxMs);
    if (exportSeconds > 0)
        std::printf(
            "export of a %.0f s song (master pass, store, MP3 encode): %.1f s, longest main-thread "
            "stall during it %.1f ms\n"
            "  of that stall: %.1f ms on a processor, %.1f ms runnable but waiting for one, %.1f ms blocked\n"
            "  most processor time of the main thread between two beats during the export: %.1f ms (ending "
            "at "
            "%.1f s)\n",
            exportSeconds, exportSecondsTaken, exportStallMs,
            static_cast<double>(exportStallSpent.cpuNs) / 1e6,
            static_cast<double>(exportStallSpent.runnableNs) / 1e6,
            std::max(0.0,
                     exportStallMs -
                         static_cast<double>(exportStallSpent.cpuNs + exportStallSpent.runnableNs) / 1e6),
            exportLongestWorkMs, exportLongestWorkAt);
    // Where the longest intervals went: the studio's own work is the time on a processor.
    std::sort(stalls.begin(), stalls.end(),
              [](const Stall& a, const Stall& b) { return a.milliseconds > b.milliseconds; });
    std::printf("intervals over %.0f ms: %zu; the longest (on a processor / waiting for one / blocked):\n",
                thresholdMs, stalls.size());
    for (size_t i = 0; i < stalls.size() && i < 12; ++i) {
        const double cpu = static_cast<double>(stalls[i].spent.cpuNs) / 1e6;
        const double waiting = static_cast<double>(stalls[i].spent.runnableNs) / 1e6;
        std::printf("  at %6.1f s  %6.1f ms  (%5.1f / %5.1f / %5.1f)\n", stalls[i].startedSeconds,
                    stalls[i].milliseconds, cpu, waiting,
                    std::max(0.0, stalls[i].milliseconds - cpu - waiting));
    }
    std::printf("gaps over %.0f ms: %zu\n", thresholdMs, gaps.size());
    for (const Gap& gap : gaps) {
        std::printf("\n-- gap at %.1f s, at least %.0f ms, %zu samples\n", gap.startedSeconds,
                    gap.milliseconds, gap.stacks.size());
        if (!gap.stacks.empty()) {
            std::printf("   first sample (%zu frames):\n", gap.stacks.front().size());
            const auto& stack = gap.stacks.front();
            for (size_t i = 2; i < stack.size() && i < 30; ++i)
                std::printf("     %s\n", frameName(stack[i]).c_str());
        }
        if (gap.stacks.size() > 2) {
            // Where the samples fell: each of the studio's functions (and the first frame under them) once
            // per sample that has it on its stack, the most frequent first.
            std::map<std::string, int> counts;
            for (const auto& stack : gap.stacks) {
                std::vector<std::string> seen;
                for (size_t i = 2; i < stack.size(); ++i) {
                    std::string name = frameName(stack[i]);
                    if (name.rfind("zantoro::", 0) != 0) continue;
                    if (std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
                }
                for (const std::string& name : seen) ++counts[name];
            }
            std::vector<std::pair<std::string, int>> ranked(counts.begin(), counts.end());
            std::sort(ranked.begin(), ranked.end(),
                      [](const auto& a, const auto& b) { return a.second > b.second; });
            std::printf("   samples by the studio's functions on their stack (of %zu):\n", gap.stacks.size());
            for (size_t i = 0; i < ranked.size() && i < 8; ++i)
                std::printf("     %3d  %s\n", ranked[i].second, ranked[i].first.c_str());
        }
        if (gap.stacks.size() > 1) {
            std::printf("   last sample:\n");
            const auto& stack = gap.stacks.back();
            for (size_t i = 2; i < stack.size() && i < 30; ++i)
                std::printf("     %s\n", frameName(stack[i]).c_str());
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return 0;
}
