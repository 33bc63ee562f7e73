// One song imported into the studio as the application builds it (its Qt worker pools, its render service
// and ffmpeg children, the window offscreen with its event loop), on a quiet or a loaded machine: the time
// from the import asked to the song listed and to its master ready to play, and where the time went.
//
//   taskset -c 3-7 bench_app_import_under_load [--busy N] [--every SECONDS] [--first FILE [--wait S]] [file]
//
// --busy N: N processes that only spin, forked before the studio starts, so that they run at this
// program's nice value and on its cores. A thread that is runnable all the time then gets cores/(N+1) of a
// core at best (its fair share). Without a file: singularity-music's "Media Threat" (5 min 48 s).
// --first FILE: that song is imported first, and the measured import is asked S seconds (default 5) after
// its master is ready, while its other versions render in the background (a library in use).
//
// While it runs, every thread of the studio and of its children (ffmpeg) is sampled from /proc: nice
// value, scheduling class, time on a processor and time runnable but waiting for one (schedstat). The rest
// of a thread's life it was blocked (a lock, a queue, a child, the window thread). Printed: a timeline of
// the busiest threads every few seconds, the track's stages as they changed, and each thread's totals.
#include <QApplication>
#include <QTimer>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/studio_application.h"
#include "platform/child_signal.h"
#include "platform/thread_priority.h"
#include "studio/core/mastering_studio_view_model.h"
#include "support/busy_processes.h"
#include "support/offscreen_studio.h"

using namespace zantoro;
using Steady = std::chrono::steady_clock;

namespace {

double elapsedSeconds(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One thread as /proc shows it now.
struct ThreadState {
    std::string name;
    char state = '?';
    int nice = 0;
    int policy = 0;
    uint64_t runNs = 0;   // on a processor
    uint64_t waitNs = 0;  // runnable, waiting for one
};

std::optional<ThreadState> readThread(const std::string& taskFolder) {
    const std::string stat = readSmallFile(taskFolder + "/stat");
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    ThreadState thread;
    thread.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    // Counted from field 3 (the state): nice is field 19, policy field 41.
    if (rest.size() < 39) return std::nullopt;
    thread.state = rest[0].empty() ? '?' : rest[0][0];
    thread.nice = std::atoi(rest[16].c_str());
    thread.policy = std::atoi(rest[38].c_str());
    std::istringstream sched(readSmallFile(taskFolder + "/schedstat"));
    sched >> thread.runNs >> thread.waitNs;
    return thread;
}

std::vector<int> numericEntries(const std::string& folder) {
    std::vector<int> ids;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') ids.push_back(std::atoi(entry->d_name));
        ::closedir(dir);
    }
    return ids;
}

int parentOf(int pid) {
    const std::string stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

const char* policyName(int policy) {
    switch (policy) {
        case SCHED_OTHER:
            return "TS";
        case SCHED_BATCH:
            return "B";
        case SCHED_IDLE:
            return "IDL";
        case SCHED_FIFO:
            return "FF";
        case SCHED_RR:
            return "RR";
        default:
            return "?";
    }
}

// Every thread of this process and of its descendants (the busy processes excepted), sampled at an
// interval. A thread is named by its process's (for a child) and its own name.
class ThreadSampler {
public:
    struct Record {
        std::string owner;  // "studio" or the child's name and pid
        std::string name;
        int tid = 0;
        double firstSeen = 0, lastSeen = 0;  // seconds since the origin
        std::set<int> nices;
        std::set<int> policies;
        uint64_t firstRunNs = 0, firstWaitNs = 0;
        uint64_t runNs = 0, waitNs = 0;
        // At the previous timeline line.
        uint64_t markRunNs = 0, markWaitNs = 0;
    };

    ThreadSampler(std::set<int> excluded, Steady::time_point origin)
        : excluded_(std::move(excluded)), origin_(origin) {}

    void sample() {
        const double at = elapsedSeconds(origin_, Steady::now());
        const int self = ::getpid();
        // Descendants: processes whose parent chain reaches this one.
        std::map<int, int> parents;
        for (int pid : numericEntries("/proc"))
            if (pid != self) parents[pid] = parentOf(pid);
        std::vector<int> processes{self};
        for (const auto& [pid, parent] : parents) {
            if (excluded_.count(pid)) continue;
            for (int up = parent, hops = 0; up > 1 && hops < 8;
                 up = parents.count(up) ? parents[up] : -1, ++hops)
                if (up == self) {
                    processes.push_back(pid);
                    break;
                }
        }
        std::lock_guard lock(mutex_);
        for (int pid : processes) {
            const std::string base = "/proc/" + std::to_string(pid);
            std::string owner = "studio";
            if (pid != self) {
                const auto main = readThread(base);
                owner = (main ? main->name : std::string("child")) + " " + std::to_string(pid);
            }
            for (int tid : numericEntries(base + "/task")) {
                const auto state = readThread(base + "/task/" + std::to_string(tid));
                if (!state) continue;
                const auto key = std::make_pair(pid, tid);
                auto found = records_.find(key);
                if (found == records_.end()) {
                    Record record;
                    record.owner = owner;
                    record.tid = tid;
                    record.firstSeen = at;
                    // A thread started before this sample: counted from its start (threads are born
                    // within an interval; most of what they ran is this run's).
                    found = records_.emplace(key, record).first;
                }
                Record& record = found->second;
                record.name = state->name;
                record.lastSeen = at;
                record.nices.insert(state->nice);
                record.policies.insert(state->policy);
                // A schedstat read that failed (the thread ended meanwhile) keeps the last figures.
                record.runNs = std::max(record.runNs, state->runNs);
                record.waitNs = std::max(record.waitNs, state->waitNs);
                // Where a thread of the user's work sleeps: the kernel function it waits in (a futex is a
                // lock or a condition, a pipe the other end of a tool's stream, do_wait a child's exit).
                if ((state->state == 'S' || state->state == 'D') && state->nice == 0) {
                    std::string top = readSmallFile(base + "/task/" + std::to_string(tid) + "/stack");
                    top = top.substr(0, top.find('\n'));
                    const size_t from = top.find("] ");
                    if (from != std::string::npos) top = top.substr(from + 2);
                    top = top.substr(0, top.find('+'));
                    if (!top.empty()) ++blocked_[(pid == self ? "" : "child:") + state->name + "@" + top];
                }
            }
        }
    }

    // Forgets what ran before now: the totals count from here.
    void markStart() {
        std::lock_guard lock(mutex_);
        for (auto& [key, record] : records_) {
            record.firstRunNs = record.markRunNs = record.runNs;
            record.firstWaitNs = record.markWaitNs = record.waitNs;
            record.nices.clear();
            record.policies.clear();
        }
        started_ = elapsedSeconds(origin_, Steady::now());
    }

    // The threads that ran since the last line, the busiest first.
    std::string timelineLine(double interval) {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<double, std::string>> busy;
        double total = 0;
        for (auto& [key, record] : records_) {
            const double run = static_cast<double>(record.runNs - record.markRunNs) / 1e9;
            const double wait = static_cast<double>(record.waitNs - record.markWaitNs) / 1e9;
            record.markRunNs = record.runNs;
            record.markWaitNs = record.waitNs;
            total += run;
            if (run + wait < 0.02 * interval) continue;
            char text[160];
            std::snprintf(
                text, sizeof text, "%s%s%s(n%d) %.0f%%+%.0f%%w",
                record.owner == "studio" ? "" : record.owner.substr(0, record.owner.find(' ')).c_str(),
                record.owner == "studio" ? "" : ":", record.name.c_str(),
                record.nices.empty() ? 0 : *record.nices.rbegin(), 100 * run / interval,
                100 * wait / interval);
            busy.emplace_back(run, text);
        }
        std::sort(busy.begin(), busy.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        char head[64];
        std::snprintf(head, sizeof head, "cores used %.2f:", total / interval);
        std::string line = head;
        for (size_t i = 0; i < busy.size() && i < 7; ++i) line += "  " + busy[i].second;
        std::vector<std::pair<int, std::string>> sleeping;
        for (const auto& [where, count] : blocked_)
            if (where.rfind("bench_app", 0) != 0 && where.rfind("Qt", 0) != 0 &&
                where.find("@futex") == std::string::npos)
                sleeping.emplace_back(count, where);
        // Idle pool threads wait on a futex too: only the render's and the work threads' are named.
        for (const auto& [where, count] : blocked_)
            if (where.find("@futex") != std::string::npos &&
                (where.rfind("zantoro-render", 0) == 0 || where.rfind("zantoro-work", 0) == 0))
                sleeping.emplace_back(count, where);
        std::sort(sleeping.rbegin(), sleeping.rend());
        if (!sleeping.empty()) line += "\n            asleep (samples):";
        for (size_t i = 0; i < sleeping.size() && i < 6; ++i)
            line += "  " + sleeping[i].second + " " + std::to_string(sleeping[i].first);
        blocked_.clear();
        return line;
    }

    void printTotals(double until) {
        std::lock_guard lock(mutex_);
        std::vector<const Record*> shown;
        for (const auto& [key, record] : records_)
            if (record.runNs - record.firstRunNs > 20'000'000 ||
                record.waitNs - record.firstWaitNs > 20'000'000)
                shown.push_back(&record);
        std::sort(shown.begin(), shown.end(), [](const Record* a, const Record* b) {
            return a->runNs - a->firstRunNs > b->runNs - b->firstRunNs;
        });
        std::printf(
            "\nthreads since the import was asked (lifetime: first to last sample seen, clipped to the "
            "run; blocked = lifetime - on cpu - waiting):\n");
        std::printf("  %-22s %-18s %7s %-8s %-5s %8s %8s %8s %8s %7s\n", "process", "thread", "tid", "nice",
                    "class", "life s", "cpu s", "wait s", "blocked", "cpu/run");
        for (const Record* record : shown) {
            const double life =
                std::max(0.0, std::min(record->lastSeen, until) - std::max(record->firstSeen, started_));
            const double run = static_cast<double>(record->runNs - record->firstRunNs) / 1e9;
            const double wait = static_cast<double>(record->waitNs - record->firstWaitNs) / 1e9;
            std::string nices, policies;
            for (int n : record->nices) nices += (nices.empty() ? "" : ",") + std::to_string(n);
            for (int p : record->policies)
                policies += (policies.empty() ? "" : ",") + std::string(policyName(p));
            std::printf("  %-22s %-18s %7d %-8s %-5s %8.1f %8.2f %8.2f %8.1f %6.0f%%\n",
                        record->owner.c_str(), record->name.c_str(), record->tid, nices.c_str(),
                        policies.c_str(), life, run, wait, std::max(0.0, life - run - wait),
                        run + wait > 0 ? 100 * run / (run + wait) : 0.0);
        }
    }

private:
    std::set<int> excluded_;
    Steady::time_point origin_;
    double started_ = 0;
    std::mutex mutex_;
    std::map<std::pair<int, int>, Record> records_;
    std::map<std::string, int> blocked_;  // since the last timeline line
};

}  // namespace

int main(int argc, char** argv) {
    restoreDefaultChildSignal();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // read while it runs
    int busy = 0;
    double every = 5;
    std::filesystem::path song = "/usr/share/games/singularity/music/Media Threat.ogg";
    std::optional<std::filesystem::path> first;
    double firstWait = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--busy" && i + 1 < argc)
            busy = std::atoi(argv[++i]);
        else if (arg == "--first" && i + 1 < argc)
            first = argv[++i];
        else if (arg == "--wait" && i + 1 < argc)
            firstWait = std::atof(argv[++i]);
        else if (arg == "--every" && i + 1 < argc)
            every = std::max(0.5, std::atof(argv[++i]));
        else
            song = arg;
    }
    if (!std::filesystem::is_regular_file(song)) {
        std::printf("No song at %s: name a file or install singularity-music\n", song.c_str());
        return 1;
    }
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    std::string coreList;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &cores)) coreList += (coreList.empty() ? "" : ",") + std::to_string(core);
    const int coreCount = CPU_COUNT(&cores);
    std::printf("song %s (%.1f MB), cores %s\n", song.c_str(),
                static_cast<double>(std::filesystem::file_size(song)) / 1e6, coreList.c_str());
    bench::printLoadAverage("before");

    // Forked before any thread of the studio exists.
    bench::BusyProcesses load(busy);
    if (busy > 0)
        std::printf(
            "fair share of one runnable thread: %d/%d of a core (%.2f); a serial step takes at least "
            "%.1fx its quiet time\n",
            coreCount, busy + 1, static_cast<double>(coreCount) / (busy + 1),
            std::max(1.0, static_cast<double>(busy + 1) / coreCount));
    const std::set<int> excluded(load.pids().begin(), load.pids().end());

    // As the application starts: the helper that starts user work at the studio's priority first.
    startStudioPriorityThread();
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zantoro-bench-app-import-" + std::to_string(getpid()));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    bench::OffscreenStudioSetup setup(root);
    StudioApplication::Options& options = setup.options;
    options.diagnosticsLog = root / "diagnostics.log";

    const auto origin = Steady::now();
    ThreadSampler sampler(excluded, origin);
    std::atomic<bool> stop{false};
    std::thread sampling([&] {
        while (!stop.load()) {
            sampler.sample();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    std::optional<Steady::time_point> asked, listed, ready, firstAsked, firstReady;
    double longestBeatMs = 0;
    int exitCode = 0;
    {
        StudioApplication studio(options);
        studio.show();
        MasteringStudioViewModel& vm = *studio.viewModel();

        // The main thread's heartbeat while the import runs: how long the window thread was away.
        QTimer heartbeat;
        auto lastBeat = Steady::now();
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const auto now = Steady::now();
            if (asked && !ready)
                longestBeatMs = std::max(longestBeatMs,
                                         std::chrono::duration<double, std::milli>(now - lastBeat).count());
            lastBeat = now;
        });
        heartbeat.start(5);

        std::string lastStage;
        auto nextLine = Steady::now();
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            const auto now = Steady::now();
            if (!asked) {
                // The window settles first (start-up's own work is not the import's).
                if (elapsedSeconds(origin, now) < 2) return;
                if (first && !firstAsked) {
                    firstAsked = now;
                    std::printf("first song: %s\n", first->c_str());
                    vm.importAudio(*first);
                    return;
                }
                if (first && !firstReady) {
                    const auto& tracks = vm.store().library.get();
                    if (vm.store().presentedError.get() ||
                        (!tracks.empty() && tracks.front().stage == RenderStage::failed)) {
                        std::printf("the first song failed: %s\n",
                                    vm.store().presentedError.get()
                                        ? vm.store().presentedError.get()->message.c_str()
                                        : "no alert");
                        exitCode = 1;
                        QApplication::quit();
                        return;
                    }
                    if (tracks.empty() || tracks.front().stage != RenderStage::ready ||
                        !vm.store().foregroundMasterVersionRequests.get().empty())
                        return;
                    firstReady = now;
                    std::printf("first song mastered after %.2f s; its other versions render meanwhile\n",
                                elapsedSeconds(*firstAsked, now));
                }
                if (firstReady && elapsedSeconds(*firstReady, now) < firstWait) return;
                sampler.sample();
                sampler.markStart();
                asked = Steady::now();
                nextLine = *asked +
                           std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(every));
                std::printf("%7.2f s  import asked\n", 0.0);
                vm.importAudio(song);
                return;
            }
            const double at = elapsedSeconds(*asked, now);
            const auto& tracks = vm.store().library.get();
            const size_t before = first ? 1 : 0;
            if (!listed && tracks.size() > before) {
                listed = now;
                std::printf("%7.2f s  listed\n", at);
            }
            if (tracks.size() > before) {
                const MasterTrack& track = tracks.front();
                const std::string stage =
                    std::string(rawValue(track.stage)) + " \"" + track.lastRenderNote + "\"";
                if (stage != lastStage) {
                    lastStage = stage;
                    std::printf("%7.2f s  %s\n", at, stage.c_str());
                }
                if (track.stage == RenderStage::failed) {
                    if (vm.store().presentedError.get())
                        std::printf("alert: %s\n", vm.store().presentedError.get()->message.c_str());
                    exitCode = 1;
                    QApplication::quit();
                }
                if (track.stage == RenderStage::ready &&
                    vm.store().foregroundMasterVersionRequests.get().empty()) {
                    ready = now;
                    std::printf("%7.2f s  master ready\n", at);
                    QApplication::quit();
                }
            } else if (vm.store().presentedError.get()) {
                std::printf("alert: %s\n", vm.store().presentedError.get()->message.c_str());
                exitCode = 1;
                QApplication::quit();
            }
            if (now >= nextLine) {
                nextLine +=
                    std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(every));
                std::printf("%7.2f s    %s\n", at, sampler.timelineLine(every).c_str());
                std::fflush(stdout);
            }
            if (at > 1800) {
                std::printf("gave up after 30 minutes\n");
                exitCode = 1;
                QApplication::quit();
            }
        });
        driver.start(20);
        QApplication::exec();
        sampler.sample();
        const double until = elapsedSeconds(origin, Steady::now());
        stop = true;
        sampling.join();
        sampler.printTotals(until);
        bench::printLoadAverage("after");
        // Before the studio closes: it finishes the background versions first, which the load would hold up.
        load.stop();
    }
    if (asked && listed) std::printf("\nlisted after %.2f s\n", elapsedSeconds(*asked, *listed));
    if (asked && ready) std::printf("master ready after %.2f s\n", elapsedSeconds(*asked, *ready));
    std::printf("longest main-thread heartbeat interval during the import: %.0f ms\n", longestBeatMs);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return exitCode;
}
