// Preview playback through the real output device on a busy machine: plays generated music through the
// live mastering DSP for the given seconds while two FFmpeg filter runs (standing in for a foreground and a
// background render, at their nice values 5 and 10) keep the same cores busy and this thread changes a
// control 60 times a second and reads position and meters 20 times a second, as the window does.
// Prints the output's underflow count (PortAudio's output-underflow flags, or the sound server's underflow
// notices), the callback's own time against its buffer period (p50, p99.9, max; goal max under 50 %), the
// stream's latency and, when a recording of the sink is given, the silent gaps in what reached it (goal:
// none). The output is the studio's own choice (the sound server's native client when one answers, else
// PortAudio) or the one named with --output. Run it pinned to two cores, with PulseAudio and a null sink:
//   pulseaudio -D --exit-idle-time=-1 --load="module-null-sink sink_name=bench" \
//       --load=module-native-protocol-unix; pactl set-default-sink bench
//   parec -d bench.monitor --format=float32le --rate=48000 --channels=2 /tmp/sink.raw &
//   taskset -c 0,1 bench_preview_output_under_load 60; kill %1
//   bench_preview_output_under_load --gaps /tmp/sink.raw
// With --busy N, N processes that only spin at normal priority load the cores instead (forked from this
// program, so pinned to its cores); with --switches S the master is swapped for another version every S
// seconds at the playhead, as a version switch does; with --reference SINK a plain PulseAudio client
// (pacat, 50 ms latency) plays the same music into SINK in the same run, to be recorded and compared.
// The audio thread's realtime request is reported, with the scheduling the kernel shows for the thread at
// the end. Where no desktop runs (a container), support/realtime_service.sh starts the system's own
// RealtimeKit daemon on a private bus (as root, then export the line it prints); run this program and the
// sound server as an ordinary user, as on a desktop (polkit lets root through every action). With
// DBUS_SYSTEM_BUS_ADDRESS naming no bus the request finds no service: the comparison "before".
// Usage: bench_preview_output_under_load [--output studio|pulse|portaudio] [--busy N] [--switches S]
//                                        [--reference SINK] [seconds, default 60]
//        bench_preview_output_under_load --gaps RECORDING
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fallback_output_device.h"
#include "platform/portaudio_output_device.h"
#include "platform/pulse_output_device.h"
#include "platform/realtime_scheduling.h"
#include "preview/pcm_playback_state.h"
#include "support/busy_processes.h"
#include "support/generated_music.h"

extern char** environ;

using namespace zantoro;

namespace {

constexpr double kRate = 48000;
using SteadyClock = std::chrono::steady_clock;

// The callback's own time, kept by the audio thread in memory reserved beforehand.
struct CallbackTimes {
    std::vector<float> microseconds;
    std::vector<uint32_t> frames;
    std::atomic<size_t> count{0};
    std::atomic<bool> playing{false};
    std::atomic<uint64_t> silentBlocks{0};
    std::atomic<pid_t> audioThread{0};  // the latest thread that rendered, to read its scheduling back
    PCMPlaybackState* state = nullptr;

    static int render(void* context, uint32_t frameCount, OutputBufferList& buffers) noexcept {
        auto* self = static_cast<CallbackTimes*>(context);
        const auto start = SteadyClock::now();
        thread_local const pid_t thisThread = currentThreadId();
        self->audioThread.store(thisThread, std::memory_order_relaxed);
        PCMPlaybackState::renderCallback(self->state, frameCount, buffers);
        const auto took = std::chrono::duration<float, std::micro>(SteadyClock::now() - start).count();
        // Blocks the render itself left silent while playing (the music never is).
        bool silent = frameCount > 0 && buffers.count > 0 && buffers.buffers[0].data != nullptr;
        for (uint32_t f = 0; silent && f < frameCount; ++f) silent = buffers.buffers[0].data[f] == 0.0f;
        if (silent && self->playing.load(std::memory_order_relaxed)) self->silentBlocks.fetch_add(1);
        const size_t i = self->count.load(std::memory_order_relaxed);
        if (i < self->microseconds.size()) {
            self->microseconds[i] = took;
            self->frames[i] = frameCount;
            self->count.store(i + 1, std::memory_order_release);
        }
        return 0;
    }
};

pid_t spawnLoad(int niceness) {
    const std::string nice = std::to_string(niceness);
    const char* argv[] = {"nice",
                          "-n",
                          nice.c_str(),
                          "ffmpeg",
                          "-hide_banner",
                          "-loglevel",
                          "error",
                          "-nostdin",
                          "-f",
                          "lavfi",
                          "-i",
                          "anoisesrc=r=48000:d=3600",
                          "-af",
                          "afftdn,aresample=192000:resampler=soxr:precision=33",
                          "-f",
                          "null",
                          "-",
                          nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "nice", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

// A plain client of the sound server: pacat with a 50 ms buffer playing `raw` (float32 stereo) into `sink`.
pid_t spawnReference(const std::string& raw, const std::string& sink) {
    const std::string device = "--device=" + sink;
    const char* argv[] = {"pacat",        "--playback",   device.c_str(),      "--format=float32le",
                          "--rate=48000", "--channels=2", "--latency-msec=50", raw.c_str(),
                          nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pacat", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t i = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[i];
}

// What the kernel says of a thread's scheduling (not what was asked for): policy, priority, nice.
std::string threadScheduling(pid_t thread) {
    if (thread <= 0) return "no audio thread seen";
    const int policy = ::sched_getscheduler(thread);
    sched_param param{};
    if (policy < 0 || ::sched_getparam(thread, &param) != 0) return "unreadable";
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    const int base = policy & ~SCHED_RESET_ON_FORK;
    const char* name = base == SCHED_RR      ? "SCHED_RR"
                       : base == SCHED_FIFO  ? "SCHED_FIFO"
                       : base == SCHED_OTHER ? "SCHED_OTHER"
                                             : "other";
    return "thread " + std::to_string(thread) + " " + name +
           ((policy & SCHED_RESET_ON_FORK) != 0 ? "|SCHED_RESET_ON_FORK" : "") + " priority " +
           std::to_string(param.sched_priority) + ", nice " + (errno == 0 ? std::to_string(nice) : "?");
}

// Digital silence in a float32 stereo recording, between its first and last sound: runs of at least
// 2 ms in which both channels are exactly zero.
int reportGaps(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> samples;
    in.seekg(0, std::ios::end);
    const auto bytes = static_cast<size_t>(in.tellg());
    in.seekg(0);
    samples.assign(bytes / sizeof(float), 0);
    in.read(reinterpret_cast<char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(float)));
    const size_t frames = samples.size() / 2;
    auto silent = [&](size_t f) { return samples[2 * f] == 0.0f && samples[2 * f + 1] == 0.0f; };
    size_t first = 0, last = frames;
    while (first < frames && silent(first)) ++first;
    while (last > first && silent(last - 1)) --last;
    const size_t minimum = static_cast<size_t>(kRate * 0.002);
    size_t gaps = 0, silentFrames = 0, longest = 0, run = 0;
    for (size_t f = first; f <= last; ++f) {
        if (f < last && silent(f)) {
            ++run;
            continue;
        }
        if (run >= minimum) {
            // Where the longer ones fall, to tell start-up from switches from the rest.
            if (run >= static_cast<size_t>(kRate * 0.02))
                std::printf("  gap of %.1f ms at %.2f s\n", run * 1000.0 / kRate,
                            static_cast<double>(f - run - first) / kRate);
            ++gaps;
            silentFrames += run;
            longest = std::max(longest, run);
        }
        run = 0;
    }
    const double seconds = static_cast<double>(last - first) / kRate;
    std::printf(
        "recording: %.1f s of sound; %zu silent gaps of 2 ms or more, %.1f ms in all (%.3f %%), "
        "longest %.1f ms (goal: none)\n",
        seconds, gaps, silentFrames * 1000.0 / kRate,
        seconds > 0 ? 100.0 * static_cast<double>(silentFrames) / kRate / seconds : 0.0,
        longest * 1000.0 / kRate);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--gaps") return reportGaps(argv[2]);
    std::string output = "studio";
    std::string referenceSink;
    double seconds = 60.0;
    int busy = 0;
    double switchEvery = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--output" && i + 1 < argc)
            output = argv[++i];
        else if (arg == "--busy" && i + 1 < argc)
            busy = std::atoi(argv[++i]);
        else if (arg == "--switches" && i + 1 < argc)
            switchEvery = std::atof(argv[++i]);
        else if (arg == "--reference" && i + 1 < argc)
            referenceSink = argv[++i];
        else
            seconds = std::atof(argv[i]);
    }

    const auto music = bench::generatedMusicChannels(kRate, seconds + 10);
    auto buffer = std::make_shared<const PcmBuffer>(*PcmBuffer::fromChannels(kRate, music));
    // Another version of the master: the same music 2 dB down, as a switch lands a differently rendered one.
    auto quieter = music;
    for (auto& channel : quieter)
        for (float& v : channel) v *= 0.79f;
    auto otherVersion = std::make_shared<const PcmBuffer>(*PcmBuffer::fromChannels(kRate, quieter));
    std::string referenceFile;
    if (!referenceSink.empty()) {
        referenceFile = "/tmp/zantoro-bench-reference-" + std::to_string(::getpid()) + ".raw";
        std::ofstream out(referenceFile, std::ios::binary);
        for (size_t f = 0; f < music[0].size(); ++f)
            for (size_t c = 0; c < 2; ++c)
                out.write(reinterpret_cast<const char*>(&music[std::min(c, music.size() - 1)][f]),
                          sizeof(float));
    }
    const MasteringOptions baseline = MasteringOptions::defaultOptions();
    MasteringOptions options = baseline;
    options.toneTilt = 1;
    auto modeFor = [&](double tilt) {
        MasteringOptions o = options;
        o.toneTilt = tilt;
        return PlaybackProcessingMode::live(o, baseline, 0.1, -1.0, -14.0);
    };

    PCMPlaybackState state;
    state.prepareSlot(PreviewPlaybackSlot::original, buffer, 0, seconds + 10, seconds + 10, modeFor(1), 1.0f);
    state.activatePreparedSlot(PreviewPlaybackSlot::original, std::nullopt, false, 0);

    CallbackTimes times;
    times.state = &state;
    times.microseconds.resize(200000);
    times.frames.resize(200000);
    std::unique_ptr<AudioOutputDevice> chosen =
        output == "portaudio" ? std::make_unique<PortAudioOutputDevice>()
        : output == "pulse"   ? std::unique_ptr<AudioOutputDevice>(std::make_unique<PulseAudioOutputDevice>())
                              : FallbackOutputDevice::systemFactory()();
    AudioOutputDevice& device = *chosen;
    device.configure(AudioOutputFormat{kRate, 2}, &CallbackTimes::render, &times);
    // Which output played, and how often it ran dry.
    auto underflows = [&]() -> std::pair<std::string, uint64_t> {
        AudioOutputDevice* playing = &device;
        if (auto* fallback = dynamic_cast<FallbackOutputDevice*>(playing)) playing = fallback->active();
        if (auto* pulse = dynamic_cast<PulseAudioOutputDevice*>(playing))
            return {"PulseAudio (native client)", pulse->underflowCount()};
        if (auto* portAudio = dynamic_cast<PortAudioOutputDevice*>(playing))
            return {"PortAudio", portAudio->outputUnderflowCount()};
        return {"none", 0};
    };

    bench::printLoadAverage("before");
    bench::BusyProcesses busyLoad(busy);
    std::vector<pid_t> loads;
    if (busy <= 0) loads = {spawnLoad(5), spawnLoad(10)};
    std::this_thread::sleep_for(std::chrono::seconds(2));  // the loads get going
    try {
        device.start();
    } catch (const std::exception& error) {
        std::printf("no output device: %s\n", error.what());
        for (pid_t pid : loads)
            if (pid > 0) ::kill(pid, SIGKILL);
        return 1;
    }
    const auto started = SteadyClock::now();
    // How long the audio thread played as it was before the service's answer (to within a poll's period).
    std::optional<double> answeredAfterMs;
    auto noteAnswer = [&] {
        if (!answeredAfterMs && lastAudioThreadRealtimeOutcome())
            answeredAfterMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - started).count();
    };
    state.setPlaying(true);
    const pid_t reference = referenceSink.empty() ? -1 : spawnReference(referenceFile, referenceSink);
    // The first blocks after play are the DSP's look-ahead, silent by design.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        noteAnswer();
    }
    times.playing.store(true);

    // The window thread: a control change every 1/60 s, the player's tick every third one.
    const auto start = SteadyClock::now();
    const auto period = std::chrono::microseconds(16667);
    int64_t changes = 0;
    int switches = 0;
    double worstLateMs = 0;
    auto nextSwitch = start + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(switchEvery > 0 ? switchEvery : 1e9));
    for (auto next = start; SteadyClock::now() - start < std::chrono::duration<double>(seconds);
         next += period) {
        std::this_thread::sleep_until(next);
        noteAnswer();
        worstLateMs = std::max(worstLateMs,
                               std::chrono::duration<double, std::milli>(SteadyClock::now() - next).count());
        if (switchEvery > 0 && SteadyClock::now() >= nextSwitch) {
            // A version switch at the playhead: the other version's window is prepared and made live.
            const double at = state.playbackSnapshot().position;
            const auto slot =
                switches % 2 == 0 ? PreviewPlaybackSlot::mastered : PreviewPlaybackSlot::original;
            state.prepareSlot(slot, switches % 2 == 0 ? otherVersion : buffer, 0, seconds + 10, seconds + 10,
                              modeFor(1), 1.0f);
            state.activatePreparedSlot(slot, std::nullopt, true, at);
            ++switches;
            nextSwitch +=
                std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(switchEvery));
        }
        state.updateLiveMastering(modeFor(changes % 2 == 0 ? 1.5 : 1.0));
        ++changes;
        if (changes % 3 == 0) {
            (void)state.playbackSnapshot();
            (void)state.consumeLevelMeters();
            (void)state.clipperShaveReadout();
            (void)state.limiterGainReductionReadout();
            state.drainRetired();
        }
    }
    const double latency = device.outputLatency();
    const std::string audioScheduling = threadScheduling(times.audioThread.load());
    const auto [outputName, underflowCount] = underflows();
    device.stop();
    if (reference > 0) {
        ::kill(reference, SIGTERM);
        ::waitpid(reference, nullptr, 0);
        std::remove(referenceFile.c_str());
    }
    bench::printLoadAverage("after");
    busyLoad.stop();
    for (pid_t pid : loads) {
        if (pid <= 0) continue;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }

    const size_t n = times.count.load(std::memory_order_acquire);
    std::vector<double> shares, micros;
    uint32_t minFrames = UINT32_MAX, maxFrames = 0;
    for (size_t i = 0; i < n; ++i) {
        const double periodUs = times.frames[i] / kRate * 1e6;
        if (periodUs <= 0) continue;
        shares.push_back(100.0 * times.microseconds[i] / periodUs);
        micros.push_back(times.microseconds[i]);
        minFrames = std::min(minFrames, times.frames[i]);
        maxFrames = std::max(maxFrames, times.frames[i]);
    }
    std::printf(
        "played %.0f s; %lld control changes, %d version switches (window thread at most %.1f ms late)\n",
        seconds, static_cast<long long>(changes), switches, worstLateMs);
    const auto realtime = lastAudioThreadRealtimeOutcome();
    std::printf("audio thread's scheduling request: %s",
                realtime ? realtimeOutcomeName(*realtime) : "none made");
    if (answeredAfterMs) std::printf(" (answered %.0f ms after the output started)", *answeredAfterMs);
    std::printf("\n");
    std::printf("audio thread's scheduling at the end: %s\n", audioScheduling.c_str());
    std::printf("stream output latency %.1f ms; %zu callbacks of %u-%u frames\n", latency * 1000, n,
                minFrames, maxFrames);
    std::printf("output %s: underflows %llu (goal: none); blocks the render left silent: %llu\n",
                outputName.c_str(), static_cast<unsigned long long>(underflowCount),
                static_cast<unsigned long long>(times.silentBlocks.load()));
    std::printf(
        "callback time: p50 %.0f us, p99.9 %.0f us, max %.0f us; as a share of the buffer period: "
        "p50 %.2f %%, p99.9 %.2f %%, max %.2f %% (goal max under 50 %%)\n",
        percentile(micros, 0.5), percentile(micros, 0.999), percentile(micros, 1.0), percentile(shares, 0.5),
        percentile(shares, 0.999), percentile(shares, 1.0));
    return 0;
}
