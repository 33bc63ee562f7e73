#include "engine/tool_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/error.h"

namespace zantoro {
namespace {

// The FIFOs between the stages, made on construction and removed on every exit.
class FifoFiles {
public:
    explicit FifoFiles(const std::vector<std::filesystem::path>& paths) {
        for (const std::filesystem::path& path : paths) {
            if (::mkfifo(path.c_str(), 0600) != 0) throw posixError(errno, path.string());
            made_.push_back(path);
        }
    }
    ~FifoFiles() {
        for (const std::filesystem::path& path : made_) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    FifoFiles(const FifoFiles&) = delete;
    FifoFiles& operator=(const FifoFiles&) = delete;

private:
    std::vector<std::filesystem::path> made_;
};

// Opening a FIFO blocks until its other end is opened too. Opening it briefly from the far side (never
// blocking) lets a stage waiting there go on: a reader then meets the end of its stream, a writer a broken
// pipe, and either ends.
void knockOn(const std::filesystem::path& fifo, int direction) {
    const int fd = ::open(fifo.c_str(), direction | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

// A stage that failed because the stage reading from it had gone.
bool failedForBrokenPipe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        const std::string& text = error.description;
        return text.find("Broken pipe") != std::string::npos || text.find("SIGPIPE") != std::string::npos;
    } catch (...) {
        return false;
    }
}

struct StageState {
    std::atomic<bool> done{false};
    std::exception_ptr failure;
};

}  // namespace

ToolOutput runToolPipeline(const ToolPipeline& pipeline, double durationSeconds,
                           std::function<void(double)> onProgress, const PipelineSink& sink) {
    const size_t count = pipeline.stages.size();
    if (count == 0 || pipeline.fifos.size() + 1 != count)
        throw posixError(EINVAL, "a tool pipeline needs one FIFO between each two stages");
    std::vector<std::filesystem::path> made = pipeline.fifos;
    if (sink.read) made.push_back(sink.fifo);
    const FifoFiles fifos(made);
    const std::unique_ptr<StageState[]> states(new StageState[count]);

    // The sink reads its FIFO to the end on a thread of its own; opening it waits for the last stage.
    StageState sinkState;
    std::future<void> sinkRun;
    const auto releaseSink = [&] {
        if (!sinkRun.valid()) return;
        while (!sinkState.done) {
            knockOn(sink.fifo, O_WRONLY);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sinkRun.wait();
    };
    if (sink.read) {
        sinkRun = std::async(std::launch::async, [&] {
            try {
                const int fd = ::open(sink.fifo.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) throw posixError(errno, sink.fifo.string());
                try {
                    sink.read(fd);
                } catch (...) {
                    ::close(fd);
                    throw;
                }
                ::close(fd);
            } catch (...) {
                sinkState.failure = std::current_exception();
            }
            sinkState.done = true;
        });
    }

    // After a failure the neighbours may wait on a FIFO for good (opening it, or for data that never comes):
    // knock on their ends until each has ended.
    const auto releaseNeighbours = [&](size_t i) {
        for (;;) {
            bool waiting = false;
            if (i > 0 && !states[i - 1].done) {
                knockOn(pipeline.fifos[i - 1], O_RDONLY);
                waiting = true;
            }
            if (i + 1 < count && !states[i + 1].done) {
                knockOn(pipeline.fifos[i], O_WRONLY);
                waiting = true;
            }
            if (!waiting) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const auto runStage = [&](size_t i) {
        ToolOutput output;
        try {
            output = i + 1 == count ? runToolWithProgress(pipeline.executable, pipeline.stages[i],
                                                          durationSeconds, onProgress)
                                    : runTool(pipeline.executable, pipeline.stages[i]);
        } catch (...) {
            states[i].failure = std::current_exception();
            states[i].done = true;
            releaseNeighbours(i);
            return ToolOutput{};
        }
        states[i].done = true;
        return output;
    };

    std::vector<std::future<ToolOutput>> upstream;
    ToolOutput last;
    try {
        for (size_t i = 0; i + 1 < count; ++i)
            upstream.push_back(std::async(std::launch::async, runStage, i));
        last = runStage(count - 1);
    } catch (...) {
        // A stage thread could not start: the stages not running count as failed, and those running are
        // released and waited for.
        for (size_t i = upstream.size(); i < count; ++i) states[i].done = true;
        if (!upstream.empty()) releaseNeighbours(upstream.size());
        for (auto& run : upstream) run.wait();
        releaseSink();
        throw;
    }
    for (auto& run : upstream) run.wait();
    releaseSink();

    const StageState* cause = nullptr;
    for (size_t i = 0; i < count; ++i) {
        if (!states[i].failure) continue;
        if (!cause) cause = &states[i];
        if (!failedForBrokenPipe(states[i].failure)) {
            cause = &states[i];
            break;
        }
    }
    // A sink that failed closed its FIFO: the last stage's broken pipe follows from it.
    if (sinkState.failure && (!cause || failedForBrokenPipe(cause->failure)))
        std::rethrow_exception(sinkState.failure);
    if (cause) std::rethrow_exception(cause->failure);
    return last;
}

}  // namespace zantoro
