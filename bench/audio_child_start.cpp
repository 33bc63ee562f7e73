// What starting a tool (FFmpeg, for one) costs a studio that holds whole songs in memory: the start itself,
// and rewriting that memory afterwards, as the player, the window and the workers go on doing. A fork
// copies the page tables and leaves every page copy-on-write, so each first write after it faults; the
// runner's start shares the memory until exec instead. The same is measured with a plain fork and exec
// for comparison.
//
//   bench_audio_child_start [resident MB, default 2000] [starts, default 5]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "audio/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One write into every page, as a render or a paint touching its buffers would.
double rewrite(std::vector<std::vector<float>>& songs) {
    const auto start = Clock::now();
    for (auto& song : songs)
        for (std::size_t i = 0; i < song.size(); i += 1024) song[i] += 1.0f;
    return millisecondsSince(start);
}

void measure(const char* name, std::vector<std::vector<float>>& songs, int starts,
             const std::function<void()>& startTool) {
    std::vector<double> startMs, rewriteMs;
    for (int i = 0; i < starts; ++i) {
        const auto start = Clock::now();
        startTool();
        startMs.push_back(millisecondsSince(start));
        rewriteMs.push_back(rewrite(songs));
    }
    std::sort(startMs.begin(), startMs.end());
    std::sort(rewriteMs.begin(), rewriteMs.end());
    std::printf("%-26s start and wait: median %7.1f ms, max %7.1f ms; rewriting memory after: median %8.1f ms\n",
                name, startMs[startMs.size() / 2], startMs.back(), rewriteMs[rewriteMs.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    const long residentMb = argc > 1 ? std::atol(argv[1]) : 2000;
    const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // Songs of 100 MB each (a five-minute stereo master in 32-bit float at 44.1 kHz is ~106 MB).
    std::vector<std::vector<float>> songs;
    for (long mb = 0; mb < residentMb; mb += 100) songs.emplace_back(25'000'000, 0.5f);
    std::printf("resident: %ld MB in %zu buffers; untouched rewrite: %.1f ms\n", residentMb, songs.size(),
                rewrite(songs));

    measure("runner (/bin/true)", songs, starts,
            [] { zantoro::runChildProcess("/bin/true", {}, zantoro::ChildProcessOptions{}); });
    measure("fork and exec (/bin/true)", songs, starts, [] {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/true", "true", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    });
    return 0;
}
