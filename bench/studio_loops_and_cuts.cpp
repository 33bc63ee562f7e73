// Loops and cuts as a listener hears them, on a real sound server: the benchmark starts its own PulseAudio
// (a null sink, float32 stereo at the song's rate, 48 kHz or --rate, so nothing is converted or resampled
// and the sink's monitor is bit-exact), plays the studio through its own output (the sound server's native
// client, as the application chooses it), records the monitor and matches every recorded frame against the
// song's files.
// The view model and the player run on real threads and are driven as the window drives them: loops drawn
// on the loop lane (mute while dragging, the range at every pointer move, unmute on release) and on the
// waveform (the range at every pointer move without looping, the window under the pointer read ahead as it
// hovers, looped and played from its start on release), Play as the transport's button, version clicks and
// A/B as the inspector and the deck make them.
//
// The song (48 s, the original and four versions) is coded noise: each frame of each file is a pair of
// samples, one 24-bit value per channel from an invertible mix of the frame number with the file's own keys,
// so one recorded frame names its file and its frame exactly, and the audio is noise for the
// cross-correlation below. Plain playback comes back bit-exact (the summary counts the frames that matched
// nothing). Audio through the live DSP (a version whose controls changed and that is not rendered yet)
// cannot match bit for bit: its position is found by normalized cross-correlation of 512-frame blocks
// against the files, to the frame; where it starts and ends is exact (the first and last frame that is not
// a file's), a jump inside it is found to within a block. The summary says how steady the lag was from
// block to block and the lowest correlation.
//
// The studio's output is a plain client of the server: when the machine is busy the server runs out of its
// audio now and then (an underflow: silence, and the late audio dropped). Those gaps are the output's, not
// the player's: cuts within 100 ms of an underflow are marked and counted apart.
//
// Cases:
//  - window hand-overs while the song plays from 16 s windows (right after opening): per hand-over the frames
//    played twice or skipped and the silent frames;
//  - loops of 3, 12 and 20 s (12-15, 12-24, 12-32 s) drawn while playing, left to right and right to left,
//    in both phases (right after opening, from 16 s windows; after a version switch, the whole song in
//    memory), each over several wraps: per wrap the silent frames and the frames played twice (-) or
//    skipped (+); before the first loop start, stray frames of the loop; the time from the release to the
//    loop start;
//  - a loop drawn while paused at 40 s (12-16 s, both directions), then Play;
//  - a version click followed 0.1 s later by a loop release (34-38 s);
//  - loops drawn at 2 s right after opening (from 16 s windows, the studio opened afresh for each) that
//    reach past the window the player holds: 10-30 s (from just past and just before 10 s, where the window
//    read ahead starts) and 20-26 s on the waveform, beside loops inside the window and one on whole frames;
//    loops on the lane; a version click followed 0.1 and 0.3 s later by a loop released on the lane
//    (14-19 s). Each starts and ends at a pixel's time, as a mouse draws it (not on a frame); per draw the
//    times the loop start was heard before the first full pass (once is right), the frames replayed and
//    where the loop was first heard;
//  - the loop key (L) pressed right after opening, with no loop yet, when the player holds 10-26 s (the
//    studio opened afresh for each press): the 8 s loop around the heard playhead starting just before
//    10 s, on it, just after it and 2-3 s before it. Per press the heard time of the press and the loop's
//    start, the silence in the jump to the loop start, the time from the key to the start heard, whether
//    the music stopped for good, and the first pass and its wrap;
//  - the loop key pressed where its loop starts just before 10 s, then the left arrow (3 s back) 30 to
//    200 ms later (afresh for each press): per press whether the seek came before the read of the loop
//    start landed, where it was heard, the silence and the jump at every wrap over two full passes, and
//    whether the music stopped for good;
//  - version switches and A/B under load (--busy N processes on this program's cores): each cut;
//  - A/B in and out of a version with changed controls (the live DSP), and a loop released in it: each cut.
// Times are heard times: from the action to the first right frame at the sink (to within about 5 ms), so
// they include the output's latency (printed with each case). Prints per case the cuts and wraps, and a
// summary line per case at the end.
//
// Build the Release benchmarks and run it pinned, as root or a user (it needs Debian's pulseaudio and
// pulseaudio-utils, for the benchmark only):
//   taskset -c 2-7 scripts/build-release.sh bench_studio_loops_and_cuts
//   taskset -c 6,7 build/release/bin/bench_studio_loops_and_cuts [--runs N] [--busy N] [--trace]
// --runs: runs of the version-click-then-loop and switch cases, of each window-loop draw, of each loop-key
// position and of each delay of the left arrow after the loop key (default 2); --busy: processes that only
// spin on this program's cores during those five cases (default 0; a desktop cut most under 16 on two cores,
// e.g. taskset -c 6,7 ... --busy 16); --trace: every stretch the recording was cut into, per case; --only
// CASE (repeatable): only handovers, loops, paused, version-loop, window-loops, loop-key, loop-key-seek,
// switches or live; --rate HZ: the song and the sink at that rate (e.g. 44100) instead of 48 kHz;
// --no-drag-mute: loops are drawn without the lane's mute (to measure what the mute costs).
#include <pulse/error.h>
#include <pulse/simple.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/timeline_frames.h"
#include "platform/fallback_output_device.h"
#include "platform/pulse_output_device.h"
#include "support/busy_processes.h"
#include "support/studio_bench.h"

using namespace zantoro;
using namespace zantoro::bench;

namespace {

// The song's rate and the sink's (--rate); set once, before anything is made.
double kRate = 48000;
constexpr double kSongSeconds = 48;
int64_t kSongFrames = static_cast<int64_t>(kSongSeconds * kRate);

// --- The coded song ---------------------------------------------------------------------------------------

constexpr uint32_t kMask = 0xFFFFFF;
constexpr uint32_t kMultipliers[3] = {0x9E3B1B, 0x5BD1E5, 0xC2B2AF};
constexpr int kFiles = 5;  // 0: the original, then the versions in allDynamicsStyles' order
constexpr uint32_t kKeys[kFiles][2] = {{0x3A5F1D, 0xB7E151}, {0x6A09E6, 0xBB67AE}, {0x3C6EF3, 0xA54FF5},
                                       {0x510E52, 0x9B0568}, {0x1F83D9, 0x5BE0CD}};

uint32_t inverseOf(uint32_t odd) {
    uint32_t x = odd;  // right to 3 bits; each step doubles them
    for (int i = 0; i < 4; ++i) x *= 2 - odd * x;
    return x & kMask;
}
const uint32_t kInverses[3] = {inverseOf(kMultipliers[0]), inverseOf(kMultipliers[1]),
                               inverseOf(kMultipliers[2])};

// A bijection of 24-bit values: the frame number mixed with a key.
uint32_t mixed(uint32_t frame, uint32_t key) {
    uint32_t x = (frame ^ key) & kMask;
    x = (x * kMultipliers[0]) & kMask;
    x ^= x >> 12;
    x = (x * kMultipliers[1]) & kMask;
    x ^= x >> 11;
    x = (x * kMultipliers[2]) & kMask;
    x ^= x >> 13;
    return x;
}

uint32_t unmixed(uint32_t y, uint32_t key) {
    uint32_t x = y ^ (y >> 13);
    x = (x * kInverses[2]) & kMask;
    x = x ^ (x >> 11) ^ (x >> 22);
    x = (x * kInverses[1]) & kMask;
    x ^= x >> 12;
    x = (x * kInverses[0]) & kMask;
    return (x ^ key) & kMask;
}

// A 24-bit value as a sample in [-0.5, 0.5): exact in float32.
float sampleOf(uint32_t value) {
    return static_cast<float>(static_cast<int32_t>(value) - (1 << 23)) / 16777216.0f;
}

std::optional<uint32_t> valueOf(float sample) {
    const double scaled = static_cast<double>(sample) * 16777216.0;
    if (!(scaled >= -8388608.0 && scaled < 8388608.0) || scaled != std::floor(scaled)) return std::nullopt;
    return static_cast<uint32_t>(static_cast<int32_t>(scaled) + (1 << 23));
}

float codedSample(int file, int64_t frame, int channel) {
    return sampleOf(mixed(static_cast<uint32_t>(frame), kKeys[file][channel]));
}

// Which file and frame a recorded frame is, when it is one exactly.
struct Named {
    int file = -1;
    int64_t frame = 0;
};
std::optional<Named> nameOf(float left, float right) {
    const auto l = valueOf(left), r = valueOf(right);
    if (!l || !r) return std::nullopt;
    for (int file = 0; file < kFiles; ++file) {
        const uint32_t frame = unmixed(*l, kKeys[file][0]);
        if (frame < kSongFrames && mixed(frame, kKeys[file][1]) == *r) return Named{file, frame};
    }
    return std::nullopt;
}

const char* fileName(int file) {
    static const char* names[kFiles] = {"original", "Balanced", "Open", "Punchy", "Dense"};
    return file >= 0 && file < kFiles ? names[file] : "?";
}

int fileOf(DynamicsStyle version) {
    for (size_t i = 0; i < allDynamicsStyles.size(); ++i)
        if (allDynamicsStyles[i] == version) return static_cast<int>(i) + 1;
    return 0;
}

// Every file's samples, interleaved, for the cross-correlation.
std::vector<std::vector<float>> codedFiles() {
    std::vector<std::vector<float>> files(kFiles, std::vector<float>(static_cast<size_t>(kSongFrames) * 2));
    for (int file = 0; file < kFiles; ++file)
        for (int64_t f = 0; f < kSongFrames; ++f)
            for (int c = 0; c < 2; ++c)
                files[static_cast<size_t>(file)][static_cast<size_t>(2 * f + c)] = codedSample(file, f, c);
    return files;
}

// --- The sound server -------------------------------------------------------------------------------------

// PulseAudio with its own runtime folder and home, a null sink "bench" (float32 stereo 48 kHz) as the only
// output and the native protocol; nothing of the user's configuration is read. This process's clients find
// it through the environment set here.
class PulseServer {
public:
    PulseServer() : root_("/tmp/zantoro-bench-pulse-" + std::to_string(::getpid())) {
        std::filesystem::create_directories(root_ / "runtime");
        std::filesystem::create_directories(root_ / "home" / ".config" / "pulse");
        ::chmod((root_ / "runtime").c_str(), 0700);
        std::ofstream(root_ / "home" / ".config" / "pulse" / "client.conf") << "autospawn = no\n";
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + (root_ / "runtime" / "pulse" / "native").string()).c_str(), 1);
        ::unsetenv("PULSE_SINK");
        const std::string log = (root_ / "server.log").string();
        const std::string sinkModule = "--load=module-null-sink sink_name=bench format=float32le rate=" +
                                       std::to_string(static_cast<int>(kRate)) + " channels=2";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (std::freopen(log.c_str(), "w", stderr) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
                ::_exit(126);
            ::execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                     "--use-pid-file=no", "--log-target=stderr",
                     sinkModule.c_str(),
                     "--load=module-native-protocol-unix", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100 && pid_ > 0 && !answers_; ++i) {
            answers_ = PulseAudioOutputDevice::serverAnswers("", 0.2);
            if (!answers_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PulseServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;
    bool answers() const { return answers_; }
    std::filesystem::path log() const { return root_ / "server.log"; }

private:
    std::filesystem::path root_;
    pid_t pid_ = -1;
    bool answers_ = false;
};

// The sink's monitor, recorded on a thread of its own in 5 ms pieces, each stamped with the time it
// arrived: recorded frame i was heard at about heardAt(i).
class MonitorRecording {
public:
    bool start() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(kRate), 2};
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.fragsize = kPiece * 8;
        int error = 0;
        stream_ = pa_simple_new(nullptr, "zantoro-bench", PA_STREAM_RECORD, "bench.monitor", "monitor", &spec,
                                nullptr, &attributes, &error);
        if (stream_ == nullptr) {
            std::printf("cannot record the monitor: %s\n", pa_strerror(error));
            return false;
        }
        samples_.reserve(static_cast<size_t>(kRate * 2 * 60 * 12));
        thread_ = std::thread([this] {
            // The measurement's own thread keeps its stamps on time under load where it may (root); the
            // studio's threads are left as they are.
            sched_param priority{};
            priority.sched_priority = 10;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
            std::vector<float> piece(kPiece * 2);
            while (!stopping_.load()) {
                int error = 0;
                if (pa_simple_read(stream_, piece.data(), piece.size() * sizeof(float), &error) < 0) break;
                const auto now = WallClock::now();
                std::lock_guard lock(mutex_);
                samples_.insert(samples_.end(), piece.begin(), piece.end());
                stamps_.push_back({static_cast<int64_t>(samples_.size() / 2), now});
            }
        });
        return true;
    }
    ~MonitorRecording() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (stream_ != nullptr) pa_simple_free(stream_);
    }

    // The recorded frame heard at `time` (the last one recorded, when later).
    int64_t frameAt(WallClock::time_point time) const {
        std::lock_guard lock(mutex_);
        if (stamps_.empty()) return 0;
        auto it = std::lower_bound(stamps_.begin(), stamps_.end(), time,
                                   [](const Stamp& s, WallClock::time_point t) { return s.at < t; });
        if (it == stamps_.end()) return stamps_.back().end;
        const double before = std::chrono::duration<double>(it->at - time).count();
        return std::max<int64_t>(0, it->end - static_cast<int64_t>(before * kRate));
    }
    WallClock::time_point heardAt(int64_t frame) const {
        std::lock_guard lock(mutex_);
        auto it = std::lower_bound(stamps_.begin(), stamps_.end(), frame,
                                   [](const Stamp& s, int64_t f) { return s.end < f; });
        if (it == stamps_.end()) return stamps_.empty() ? WallClock::now() : stamps_.back().at;
        return it->at - std::chrono::duration_cast<WallClock::duration>(
                            std::chrono::duration<double>(static_cast<double>(it->end - frame) / kRate));
    }
    // Frames [from, to) interleaved (fewer when not recorded yet).
    std::vector<float> frames(int64_t from, int64_t to) const {
        std::lock_guard lock(mutex_);
        const auto total = static_cast<int64_t>(samples_.size() / 2);
        to = std::min(to, total);
        if (from >= to) return {};
        return std::vector<float>(samples_.begin() + 2 * from, samples_.begin() + 2 * to);
    }
    int64_t recorded() const {
        std::lock_guard lock(mutex_);
        return static_cast<int64_t>(samples_.size() / 2);
    }

private:
    static constexpr size_t kPiece = 240;
    struct Stamp {
        int64_t end;  // frames recorded when the piece arrived
        WallClock::time_point at;
    };
    pa_simple* stream_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Stamp> stamps_;
};

// --- What the recording holds -----------------------------------------------------------------------------

// A stretch of the recording: silence, frames of one file in order (matched exactly, or through the live
// DSP by cross-correlation), or audio that matched nothing.
struct Stretch {
    enum class Kind { silent, exact, correlated, unknown } kind = Kind::silent;
    int file = -1;
    int64_t first = 0;   // the file's frame heard first
    int64_t at = 0;      // recording frame
    int64_t length = 0;  // frames
    double score = 0;    // correlated: the lowest normalized correlation of its blocks
    int64_t last() const { return first + length - 1; }
    bool sounds() const { return kind == Kind::exact || kind == Kind::correlated; }
};

constexpr int64_t kBlock = 512;

struct CorrelationCheck {
    int blocks = 0;
    int moved = 0;  // blocks whose lag differed from the block before in a steady stretch
    double lowest = 1;
};
CorrelationCheck correlationCheck;

// Every frame the cases looked at, by what it matched.
struct MatchCount {
    int64_t exact = 0, correlated = 0, unmatched = 0, silent = 0;
};
MatchCount matchCount;

class Matcher {
public:
    explicit Matcher(const std::vector<std::vector<float>>& files) : files_(files) {}

    // The best file and frame for the block `x` (kBlock frames interleaved) within `radius` frames of
    // `around` (in every file, or only `file`).
    std::pair<Named, double> locate(const float* x, int64_t around, int64_t radius, int file = -1) const {
        double xx = 0;
        for (int64_t i = 0; i < 2 * kBlock; ++i) xx += static_cast<double>(x[i]) * x[i];
        Named best;
        double bestScore = -2;
        if (xx <= 0) return {best, 0};
        for (int s = 0; s < kFiles; ++s) {
            if (file >= 0 && s != file) continue;
            const float* y = files_[static_cast<size_t>(s)].data();
            const int64_t from = std::max<int64_t>(0, around - radius);
            const int64_t to = std::min<int64_t>(kSongFrames - kBlock, around + radius);
            for (int64_t k = from; k <= to; ++k) {
                double xy = 0, yy = 0;
                const float* yk = y + 2 * k;
                for (int64_t i = 0; i < 2 * kBlock; ++i) {
                    xy += static_cast<double>(x[i]) * yk[i];
                    yy += static_cast<double>(yk[i]) * yk[i];
                }
                const double score = yy > 0 ? xy / std::sqrt(xx * yy) : 0;
                if (score > bestScore) {
                    bestScore = score;
                    best = Named{s, k};
                }
            }
        }
        return {best, bestScore};
    }

    // The recording's frames [from, to) as stretches.
    std::vector<Stretch> stretches(const MonitorRecording& recording, int64_t from, int64_t to) const {
        const std::vector<float> x = recording.frames(from, to);
        const auto n = static_cast<int64_t>(x.size() / 2);
        std::vector<Stretch> out;
        for (int64_t i = 0; i < n; ++i) {
            const float l = x[static_cast<size_t>(2 * i)], r = x[static_cast<size_t>(2 * i + 1)];
            Stretch one;
            one.at = from + i;
            one.length = 1;
            if (l == 0.0f && r == 0.0f) {
                one.kind = Stretch::Kind::silent;
            } else if (auto named = nameOf(l, r)) {
                one.kind = Stretch::Kind::exact;
                one.file = named->file;
                one.first = named->frame;
            } else {
                one.kind = Stretch::Kind::unknown;
            }
            if (!out.empty()) {
                Stretch& last = out.back();
                const bool joins = last.kind == one.kind &&
                                   (one.kind != Stretch::Kind::exact ||
                                    (last.file == one.file && last.last() + 1 == one.first));
                if (joins) {
                    ++last.length;
                    continue;
                }
            }
            out.push_back(one);
        }
        // Audio that matched nothing exactly: located block by block.
        std::vector<Stretch> located;
        for (size_t k = 0; k < out.size(); ++k) {
            const Stretch& s = out[k];
            if (s.kind != Stretch::Kind::unknown || s.length < kBlock) {
                located.push_back(s);
                continue;
            }
            // Where it would be if it went on from the last audio before it.
            int64_t around = kSongFrames / 2, radius = kSongFrames;
            int64_t silentBefore = 0;
            for (size_t j = located.size(); j-- > 0;) {
                if (located[j].sounds()) {
                    around = located[j].last() + 1 + silentBefore;
                    radius = std::min<int64_t>(silentBefore + static_cast<int64_t>(kRate), 3 * static_cast<int64_t>(kRate));
                    break;
                }
                silentBefore += located[j].length;
            }
            std::vector<int64_t> starts;
            for (int64_t b = 0; b + kBlock <= s.length; b += kBlock) starts.push_back(b);
            if (starts.back() + kBlock < s.length) starts.push_back(s.length - kBlock);
            std::optional<Named> good;  // the last block located, and where it was
            int64_t goodStart = 0;
            int failures = 0;
            for (int64_t b : starts) {
                const float* block = x.data() + 2 * (s.at - from + b);
                std::pair<Named, double> found{Named{}, 0};
                if (good) {
                    // Steady playback goes on where the block before left off; otherwise the audio jumped
                    // (a loop's wrap, a seek): looked for in the same file, seconds around.
                    const int64_t expected = good->frame + (b - goodStart);
                    found = locate(block, expected, 64, good->file);
                    if (found.second >= 0.5) {
                        ++correlationCheck.blocks;
                        if (found.first.frame != expected) ++correlationCheck.moved;
                        correlationCheck.lowest = std::min(correlationCheck.lowest, found.second);
                    } else {
                        found = locate(block, expected, 4 * static_cast<int64_t>(kRate), good->file);
                    }
                } else if (failures < 8) {
                    found = locate(block, around, radius);
                }
                const auto [named, score] = found;
                Stretch piece;
                piece.kind = score >= 0.5 ? Stretch::Kind::correlated : Stretch::Kind::unknown;
                piece.file = score >= 0.5 ? named.file : -1;
                piece.at = s.at + b;
                piece.first = named.frame;
                piece.score = score;
                // The last block may overlap the one before it.
                const int64_t begin =
                    located.empty() ? 0 : std::max<int64_t>(0, located.back().at + located.back().length - piece.at);
                piece.at += begin;
                piece.first += begin;
                piece.length = kBlock - begin;
                if (piece.length <= 0) continue;
                Stretch* last = located.empty() ? nullptr : &located.back();
                const bool joins =
                    last && last->kind == piece.kind && last->at + last->length == piece.at &&
                    (piece.kind == Stretch::Kind::unknown ||
                     (last->file == piece.file && last->last() + 1 == piece.first));
                if (joins) {
                    last->length += piece.length;
                    last->score = std::min(last->score, piece.score);
                } else {
                    located.push_back(piece);
                }
                if (score >= 0.5) {
                    good = named;
                    goodStart = b;
                    failures = 0;
                } else {
                    ++failures;
                }
            }
        }
        for (const Stretch& s : located)
            (s.kind == Stretch::Kind::exact        ? matchCount.exact
             : s.kind == Stretch::Kind::correlated ? matchCount.correlated
             : s.kind == Stretch::Kind::silent     ? matchCount.silent
                                                   : matchCount.unmatched) += s.length;
        return located;
    }

private:
    const std::vector<std::vector<float>>& files_;
};

std::string describe(const Stretch& s) {
    char text[128];
    const double ms = static_cast<double>(s.length) / kRate * 1000;
    switch (s.kind) {
        case Stretch::Kind::silent:
            std::snprintf(text, sizeof text, "silence %.1f ms", ms);
            break;
        case Stretch::Kind::unknown:
            std::snprintf(text, sizeof text, "unmatched audio %.1f ms", ms);
            break;
        default:
            std::snprintf(text, sizeof text, "%s%s %.4f-%.4f s (%.1f ms)", fileName(s.file),
                          s.kind == Stretch::Kind::correlated ? " (live DSP)" : "",
                          static_cast<double>(s.first) / kRate,
                          static_cast<double>(s.last() + 1) / kRate, ms);
    }
    return text;
}

void trace(const std::vector<Stretch>& stretches, const MonitorRecording& recording,
           WallClock::time_point origin) {
    for (const Stretch& s : stretches)
        std::printf("      %8.1f ms  %s\n", millisecondsBetween(origin, recording.heardAt(s.at)),
                    describe(s).c_str());
}

// A cut between two stretches that sound: what lay between them (silence, audio that matched nothing), and
// how far the second one starts from where the first left off (negative: frames played twice; positive:
// frames skipped).
struct Cut {
    size_t from = 0, to = 0;  // indices of the stretches
    int64_t silent = 0, unmatched = 0;
    int64_t offset = 0;
    bool wrap = false;
};

// The cuts among `stretches` from index `begin`; inside a loop [loopStart, loopEnd) frames a step back by
// about its length is a wrap, measured against the loop start.
std::vector<Cut> cutsOf(const std::vector<Stretch>& stretches, size_t begin,
                        std::optional<std::pair<int64_t, int64_t>> loop = std::nullopt) {
    std::vector<Cut> cuts;
    std::optional<size_t> last;
    int64_t silent = 0, unmatched = 0;
    for (size_t i = begin; i < stretches.size(); ++i) {
        const Stretch& s = stretches[i];
        if (!s.sounds()) {
            (s.kind == Stretch::Kind::silent ? silent : unmatched) += s.length;
            continue;
        }
        if (last) {
            const Stretch& p = stretches[*last];
            // Through the live DSP a block that straddles a jump (a wrap) correlates with no one place: it
            // is heard audio all the same, and the jump is measured past it.
            const int64_t through =
                p.kind == Stretch::Kind::correlated || s.kind == Stretch::Kind::correlated ? unmatched : 0;
            Cut cut{*last, i, silent, unmatched, s.first - (p.last() + 1 + through), false};
            if (loop) {
                const int64_t length = loop->second - loop->first;
                const int64_t wrapped = s.first - (p.last() + 1 + through - length);
                if (std::llabs(wrapped) < std::llabs(cut.offset)) {
                    cut.offset = wrapped;
                    cut.wrap = true;
                }
            }
            if (cut.wrap || cut.offset != 0 || silent > 0 || unmatched > 0 || p.file != s.file) cuts.push_back(cut);
        }
        last = i;
        silent = unmatched = 0;
    }
    return cuts;
}

std::string cutText(const Cut& c, const std::vector<Stretch>& s) {
    char text[256];
    const Stretch& a = s[c.from];
    const Stretch& b = s[c.to];
    std::snprintf(text, sizeof text, "%s up to %.4f s -> %s from %.4f s: %lld silent frames (%.1f ms)%s, %s %lld",
                  fileName(a.file), static_cast<double>(a.last() + 1) / kRate, fileName(b.file), static_cast<double>(b.first) / kRate,
                  static_cast<long long>(c.silent), static_cast<double>(c.silent) / kRate * 1000,
                  c.unmatched ? (", " + std::to_string(c.unmatched) + " unmatched").c_str() : "",
                  c.offset < 0 ? "played twice" : "skipped", static_cast<long long>(std::llabs(c.offset)));
    return text;
}

// The frames at the end of `stretches` after the last that sounds (all of them when none does): over a
// second of them where the music should play on, it stopped for good.
int64_t quietAtEnd(const std::vector<Stretch>& stretches) {
    if (stretches.empty()) return 0;
    const int64_t end = stretches.back().at + stretches.back().length;
    for (size_t i = stretches.size(); i-- > 0;)
        if (stretches[i].sounds()) return end - (stretches[i].at + stretches[i].length);
    return end - stretches.front().at;
}

// The worst (largest) and the typical (median) of `values`; 0 for none.
std::pair<double, double> worstAndTypical(std::vector<double> values) {
    if (values.empty()) return {0, 0};
    std::sort(values.begin(), values.end());
    return {values.back(), values[values.size() / 2]};
}

// --- The studio -------------------------------------------------------------------------------------------

// Where a pointer falls in time on a strip `pixels` wide over the song. A mouse gives whole pixels, so a
// loop drawn by hand starts and ends at a pixel's time, on a frame only when a pixel is a whole number of
// frames: 1200 pixels over 48 s are 1920 frames each at 48 kHz, 1187 are 1940.99 (1187 is prime: no pixel
// but the first is on a frame, at any rate).
struct PointerScale {
    double pixels = 1187;
    double inset = 0;  // the lane's handles overhang the song's ends by half their width
    double timeAt(double x) const { return kSongSeconds * std::clamp((x - inset) / pixels, 0.0, 1.0); }
    double xAt(double time) const { return std::round(time / kSongSeconds * pixels + inset); }
    double snapped(double time) const { return timeAt(xAt(time)); }
};
// The waveform's plot 1187 points wide, and one 1200 wide where every pixel is on a frame; the lane's track,
// 1200 points less its 13-point handle.
constexpr PointerScale kWaveformPixels{1187, 0};
constexpr PointerScale kWholeFramePixels{1200, 0};
constexpr PointerScale kLanePixels{1187, 6.5};

struct Options {
    int runs = 2;
    int busy = 0;
    bool trace = false;
    // The lane mutes the player while a loop is dragged; off only to show what that mute costs.
    bool dragMute = true;
    // Empty: every case; else only these (handovers, loops, paused, version-loop, window-loops, loop-key,
    // loop-key-seek, switches, live).
    std::vector<std::string> only;
    bool selects(const std::string& name) const {
        return only.empty() || std::find(only.begin(), only.end(), name) != only.end();
    }
};

struct Summary {
    std::string name;
    std::string line;
};
std::vector<Summary> summaries;

class Bench {
public:
    Bench(const BenchFolder& folder, const Uuid& id, MonitorRecording& recording, const Matcher& matcher,
          const Options& options)
        : folder_(folder), id_(id), recording_(recording), matcher_(matcher), options_(options) {}

    // A fresh studio with the song selected (its master on screen) and Play pressed.
    ~Bench() { stopUnderflowWatch(); }

    void open() {
        stopUnderflowWatch();
        studio_.reset();
        studio_ = std::make_unique<StudioBench>(folder_, service_, 0, 2, false, [this] {
            auto made = FallbackOutputDevice::systemFactory()();
            output_ = dynamic_cast<FallbackOutputDevice*>(made.get());
            return made;
        });
        vm_ = &studio_->start();
        // When the sound server runs out of the studio's audio, to tell its gaps from the player's. Looked at
        // every millisecond by a thread of the measurement's own (realtime where it may, as the recording's):
        // the studio's main loop, starved by the load, would stamp a gap hundreds of milliseconds late.
        pollUnderflows_ = [this] {
            if (!studio_) return;  // the studio is closing
            pulse_.store(dynamic_cast<PulseAudioOutputDevice*>(output_ ? output_->active() : nullptr));
            studio_->loop.after(std::chrono::milliseconds(5), pollUnderflows_);
        };
        pollUnderflows_();
        watchingUnderflows_ = true;
        underflowWatch_ = std::thread([this] {
            sched_param priority{};
            priority.sched_priority = 10;
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &priority);
            uint64_t seen = 0;
            PulseAudioOutputDevice* device = nullptr;
            while (watchingUnderflows_.load()) {
                PulseAudioOutputDevice* now = pulse_.load();
                if (now != device) {
                    device = now;
                    seen = device ? device->underflowCount() : 0;
                }
                if (device) {
                    const uint64_t count = device->underflowCount();
                    if (count > seen) {
                        std::lock_guard lock(underflowMutex_);
                        underflowTimes_.push_back(WallClock::now());
                    }
                    seen = count;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The library is restored and the song selected; the hand goes to Play (a load still running plays
        // when it lands).
        studio_->loop.runUntil([&] { return vm_->store().selectedTrack() != nullptr; }, std::chrono::seconds(20));
        run(0.5);
        pressPlay();
        if (!studio_->loop.runUntil([&] { return player().isPlaying(); }, std::chrono::seconds(10)))
            std::printf("the song did not play\n");
        run(1.0);
        AudioOutputDevice* active = output_ ? output_->active() : nullptr;
        std::printf("studio opened; output: %s, latency %.0f ms\n",
                    dynamic_cast<PulseAudioOutputDevice*>(active) ? "PulseAudio (native client)"
                    : active                                       ? "not PulseAudio"
                                                                   : "none",
                    player().device().outputLatency() * 1000);
    }

    AudioPreviewEngine& player() { return studio_->player; }
    PlaybackFeed& feed() { return vm_->playbackFeed(); }
    MasteringStudioViewModel& vm() { return *vm_; }
    void run(double seconds) { studio_->loop.runFor(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds))); }

    // The transport's Play/Pause button.
    void pressPlay() {
        if (player().isPlaying() || vm_->store().isPreparingSelectedTrackPlayback()) {
            feed().stopPlayback(true);
            return;
        }
        if (feed().prepareSelectedTrackForPlayback() == PlaybackPreparationResult::ready && !player().isPlaying())
            feed().startPlayer();
    }

    // A loop drawn on the lane from `from` to `to` (seconds) over `seconds`, a pointer move every 16 ms,
    // slow at first as a hand is; returns the time of the release. With `pointer`, at its pixels' times, as
    // a mouse gives them.
    WallClock::time_point drawLoop(double from, double to, double seconds,
                                   const PointerScale* pointer = nullptr) {
        const double duration = std::max(player().duration(), kSongSeconds);
        if (pointer) from = pointer->snapped(from);
        auto move = [&](double time) {
            if (pointer) time = pointer->snapped(time);
            if (auto range = normalizedLoopRange(PreviewLoopRange{from, time}, duration, 0.5))
                feed().setLoopRange(range, true, false);
        };
        if (options_.dragMute) player().playbackState().setTransientMute(true);
        if (watchingSteps_ && options_.dragMute) steps_.push_back({WallClock::now(), "drag: player muted"});
        move(from);
        const int moves = std::max(1, static_cast<int>(seconds / 0.016));
        for (int k = 1; k <= moves; ++k) {
            run(seconds / moves);
            const double done = static_cast<double>(k) / moves;
            move(from + (to - from) * done * done);
        }
        const auto released = WallClock::now();
        if (options_.dragMute) player().playbackState().setTransientMute(false);
        if (watchingSteps_ && options_.dragMute) steps_.push_back({released, "release: player unmuted"});
        return released;
    }

    // A loop drawn on the waveform from `from` to `to` (seconds, at `pointer`'s pixels) over `seconds`, as
    // the canvas makes it: the pointer rests on the start a moment (hovering reads the window there ahead),
    // the press draws nothing until the pointer has moved 8 points, every move after sets the range without
    // looping and hovers, and the release loops it and plays from its start. Returns the time of the release.
    WallClock::time_point drawOnWaveform(double from, double to, double seconds,
                                         const PointerScale& pointer) {
        const double duration = std::max(player().duration(), kSongSeconds);
        const double pressX = pointer.xAt(from), releaseX = pointer.xAt(to);
        auto hover = [&](double x) { feed().prefetchPlaybackWindow(pointer.timeAt(x) / duration); };
        auto range = [&](double x) {
            return normalizedLoopRange(PreviewLoopRange{pointer.timeAt(pressX), pointer.timeAt(x)}, duration,
                                       0.5);
        };
        hover(pressX);
        run(0.15);
        bool drawing = false;
        const int moves = std::max(1, static_cast<int>(seconds / 0.016));
        for (int k = 1; k <= moves; ++k) {
            run(seconds / moves);
            const double done = static_cast<double>(k) / moves;
            const double x = std::round(pressX + (releaseX - pressX) * done * done);
            drawing = drawing || std::abs(x - pressX) >= 8;
            if (drawing) feed().setLoopRange(range(x), false, false);
            hover(x);
        }
        const auto released = WallClock::now();
        if (watchingSteps_)
            steps_.push_back({released, "release on the waveform: loop plays from its start"});
        feed().setLoopRange(range(releaseX), true, true);
        return released;
    }

    void clearLoop() { feed().setLoopRange(std::nullopt, false, false); }

    // Times the sound server ran out of the studio's audio since the last call (it plays silence then and
    // drops what comes late): a gap counted here is the output's, not the player's.
    uint64_t underflows() {
        uint64_t total = 0;
        if (auto* pulse = dynamic_cast<PulseAudioOutputDevice*>(output_ ? output_->active() : nullptr))
            total = pulse->underflowCount();
        const uint64_t since = total >= underflowMark_ ? total - underflowMark_ : total;
        underflowMark_ = total;
        return since;
    }

    // Waits until what was played by now has reached the recording.
    void settle() { run(player().device().outputLatency() + 0.15); }

    std::string held() {
        const auto now = player().playbackState().playbackSnapshot();
        char text[96];
        std::snprintf(text, sizeof text, "player holds %.2f-%.2f s", now.loadedStart, now.loadedEnd);
        const bool whole = now.loadedStart <= 0 && now.loadedEnd >= kSongSeconds - 0.01;
        char latency[48];
        std::snprintf(latency, sizeof latency, ", output latency %.0f ms", player().device().outputLatency() * 1000);
        return std::string(whole ? "whole song in memory, " : "16 s windows, ") + text + latency;
    }

    // Whether the sound server ran dry around the cut (within 100 ms of the gap): then the gap and what it
    // dropped are the output's.
    bool atUnderflow(const Cut& c, const std::vector<Stretch>& stretches) const {
        const Stretch& a = stretches[c.from];
        const auto from = recording_.heardAt(a.at + a.length) - std::chrono::milliseconds(100);
        const auto to = recording_.heardAt(stretches[c.to].at) + std::chrono::milliseconds(100);
        std::lock_guard lock(underflowMutex_);
        return std::any_of(underflowTimes_.begin(), underflowTimes_.end(),
                           [&](WallClock::time_point t) { return from <= t && t <= to; });
    }

    // The output's underflows between two times, in the trace's time (ms after `origin`).
    void traceUnderflows(WallClock::time_point origin, WallClock::time_point to) const {
        std::lock_guard lock(underflowMutex_);
        for (WallClock::time_point t : underflowTimes_)
            if (t >= origin - std::chrono::milliseconds(200) && t <= to)
                std::printf("      %8.1f ms  (output underflow reported)\n", millisecondsBetween(origin, t));
    }

    std::vector<Stretch> recorded(WallClock::time_point from, WallClock::time_point to) {
        return matcher_.stretches(recording_, recording_.frameAt(from), recording_.frameAt(to));
    }

    // The feed's and the player's steps after an action, looked at every 2 ms on the studio's main loop (for
    // the trace): what the player holds and plays, whether the switch waits and its window is being read,
    // the switch windows read ahead, and how late the main loop itself came round.
    struct Step {
        WallClock::time_point at;
        std::string what;
    };
    void watchSteps() {
        steps_.clear();
        watchingSteps_ = true;
        studio_->jobs.restart();
        studio_->jobs.recording = true;
        struct Seen {
            std::string text;
            WallClock::time_point last;
        };
        auto seen = std::make_shared<Seen>();
        seen->last = WallClock::now();
        stepLook_ = [this, seen] {
            if (!watchingSteps_ || !studio_) return;
            const auto now = WallClock::now();
            const double late = millisecondsBetween(seen->last, now);
            if (late > 20) {
                char text[64];
                std::snprintf(text, sizeof text, "main loop came round %.0f ms after the last look", late);
                steps_.push_back({now, text});
            }
            seen->last = now;
            const auto snap = player().playbackState().playbackSnapshot();
            const auto& store = vm_->store();
            const bool pending = store.selectedTrack() && feed().pendingSwitches.isPending(store.selectedTrack()->id);
            // What of the audio on screen is in memory (a window read lands there before the player gets it).
            std::string resident = "none";
            if (const Float32AudioClipPtr clip = store.selectedPreviewClip()) {
                char range[64];
                std::snprintf(range, sizeof range, "%.2f-%.2f s%s", clip->availableStartTime(),
                              clip->availableStartTime() + clip->availableDuration(),
                              store.loadedPreviewClipID == clip->id() ? " (in the player)" : "");
                resident = range;
            }
            char text[320];
            std::snprintf(text, sizeof text,
                          "player holds %.2f-%.2f s%s; in memory %s; heard %s; switch %s; window read %s; %zu "
                          "switch windows read ahead, %zu reading",
                          snap.loadedStart, snap.loadedEnd, snap.playing ? ", playing" : "", resident.c_str(),
                          store.previewSource.get() == PreviewSource::original ? "original" : fileName(heardFile()),
                          pending ? "waits" : "done", feed().playbackWindowHydrationTask.isValid() &&
                                                      !feed().playbackWindowHydrationTask.isFinished()
                                                  ? "in flight"
                                                  : "none",
                          feed().prefetchedSwitchPlaybackWindows.size(),
                          feed().switchPlaybackWindowPrefetchTasks.size());
            if (text != seen->text) {
                steps_.push_back({now, text});
                seen->text = text;
            }
            studio_->loop.after(std::chrono::milliseconds(2), stepLook_);
        };
        stepLook_();
    }
    void stopWatchingSteps() {
        if (watchingSteps_) {
            // The pool's jobs since the action: when each was asked for, started and done.
            studio_->jobs.recording = false;
            const auto origin = WallClock::now() - std::chrono::duration_cast<WallClock::duration>(
                                                       std::chrono::duration<double, std::milli>(studio_->jobs.now()));
            for (const JobTrace::Entry& job : studio_->jobs.entries()) {
                char text[192];
                std::snprintf(text, sizeof text, "job \"%s\" (%s) asked; started %+.0f ms, done %+.0f ms after it",
                              job.label.c_str(), std::string(workPriorityName(job.priority)).c_str(),
                              job.started < 0 ? -1 : job.started - job.submitted,
                              job.ended < 0 ? -1 : job.ended - job.submitted);
                steps_.push_back({origin + std::chrono::duration_cast<WallClock::duration>(
                                               std::chrono::duration<double, std::milli>(job.submitted)),
                                  text});
            }
            std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
        }
        watchingSteps_ = false;
    }
    void traceSteps(WallClock::time_point origin) {
        for (const Step& step : steps_)
            std::printf("      %8.1f ms  [studio] %s\n", millisecondsBetween(origin, step.at), step.what.c_str());
        steps_.clear();
    }

    // --- Cases -------------------------------------------------------------------------------------------

    // The song plays on from an awkward place through the windows' hand-overs.
    void handOvers(double seconds) {
        // A frame whose time multiplied back falls just under it: where rounding decides.
        int64_t n = static_cast<int64_t>(10.2 * kRate);
        while (static_cast<int64_t>((static_cast<double>(n) / kRate) * kRate) == n) ++n;
        const double place = static_cast<double>(n) / kRate;
        std::printf("\nwindow hand-overs (%s): played from %.9f s for %.0f s\n", held().c_str(), place, seconds);
        feed().seekPlayback(place);
        run(0.5);
        struct Change {
            double position, start, end;
        };
        std::vector<Change> changes;
        auto last = player().playbackState().playbackSnapshot();
        const auto start = WallClock::now();
        bool watching = true;
        std::function<void()> watch = [&] {
            if (!watching) return;
            const auto now = player().playbackState().playbackSnapshot();
            if (now.loadedStart != last.loadedStart || now.loadedEnd != last.loadedEnd)
                changes.push_back({now.position, now.loadedStart, now.loadedEnd});
            last = now;
            studio_->loop.after(std::chrono::milliseconds(5), watch);
        };
        underflows();
        watch();
        run(seconds);
        watching = false;
        const auto end = WallClock::now();
        settle();
        const auto stretches = recorded(start, end);
        const auto cuts = cutsOf(stretches, 0);
        int twice = 0, skipped = 0, silent = 0;
        for (const Change& c : changes) {
            // The cut nearest the hand-over in the song, if any within 0.3 s.
            const Cut* near = nullptr;
            for (const Cut& cut : cuts) {
                const double at = static_cast<double>(stretches[cut.from].last()) / kRate;
                if (std::abs(at - c.position) < 0.3) near = &cut;
            }
            std::printf("  hand-over at %.3f s to %.2f-%.2f s: %s%s\n", c.position, c.start, c.end,
                        near ? cutText(*near, stretches).c_str() : "seamless (0 twice, 0 skipped, 0 silent)",
                        near && atUnderflow(*near, stretches) ? " [output underflow]" : "");
        }
        int dry = 0;
        for (const Cut& cut : cuts) {
            const bool output = atUnderflow(cut, stretches);
            std::printf("  cut %s%s\n", cutText(cut, stretches).c_str(), output ? " [output underflow]" : "");
            if (output) {
                ++dry;
                continue;
            }
            if (cut.offset < 0) twice += static_cast<int>(-cut.offset);
            if (cut.offset > 0) skipped += static_cast<int>(cut.offset);
            silent += static_cast<int>(cut.silent);
        }
        if (options_.trace) trace(stretches, recording_, start);
        char line[384];
        std::snprintf(line, sizeof line,
                      "%zu hand-overs, %zu other cuts: %d frames played twice, %d skipped, %d silent; %d cuts at "
                      "output underflows (not counted; %llu underflows)",
                      changes.size(), cuts.size() - static_cast<size_t>(dry), twice, skipped, silent, dry,
                      static_cast<unsigned long long>(underflows()));
        std::printf("  %s\n", line);
        summaries.push_back({"hand-overs (16 s windows)", line});
    }

    // After `action` (at `actionAt`): the first frame of `file` at `loopStart`, what came before it, then
    // every wrap of the loop and every other cut until `end`.
    struct LoopFigures {
        int wraps = 0, wrapsWithSilence = 0;
        int64_t wrapSilent = 0, maxWrapSilent = 0, twice = 0, skipped = 0, stray = 0, otherCuts = 0;
        int dryCuts = 0;  // at output underflows, not counted above
        uint64_t underflows = 0;
        double toStart = -1;
        // The first full pass, from the loop start heard to its end heard: how often the start was heard up
        // to its end (once is right) and the frames played twice on the way.
        int startsHeard = 0;
        bool fullPass = false;
        int64_t entered = -1;  // frames after the start where the loop was first heard
        int64_t replayed = 0;
        int64_t cutSilent = 0;  // in the counted cuts, wraps or not
        // Every wrap heard, in order: its silence and jump, and whether the output ran dry there.
        struct Wrap {
            int64_t silent = 0, offset = 0;
            bool dry = false;
        };
        std::vector<Wrap> eachWrap;
    };
    // `given`: the stretches of that time when the caller has them already (each frame is counted once).
    // `countFrom`: the stretch the wraps and cuts are counted from (by default the loop start first heard),
    // for a seek that lands inside the loop, heard before its start.
    LoopFigures analyseLoop(const std::string& what, WallClock::time_point actionAt, WallClock::time_point end,
                            double a, double b, int file, const std::vector<Stretch>* given = nullptr,
                            std::optional<size_t> countFrom = std::nullopt) {
        LoopFigures fig;
        const int64_t A = static_cast<int64_t>(a * kRate), B = static_cast<int64_t>(b * kRate);
        const auto stretches = given ? *given : recorded(actionAt, end);
        // The first frame of the loop start.
        size_t first = stretches.size();
        int64_t strayLoop = 0, strayOther = 0, silentAfterSound = 0;
        bool sounded = false;
        for (size_t i = 0; i < stretches.size(); ++i) {
            const Stretch& s = stretches[i];
            if (s.sounds() && (file < 0 || s.file == file) && s.first <= A && A <= s.last()) {
                first = i;
                break;
            }
            if (s.sounds()) {
                sounded = true;
                const bool inLoop = s.first >= A && s.last() < B;
                (inLoop ? strayLoop : strayOther) += s.length;
            } else if (s.kind == Stretch::Kind::unknown) {
                strayOther += s.length;
            } else if (sounded) {
                silentAfterSound += s.length;
            }
        }
        std::vector<Stretch> fromStart = stretches;
        if (first < stretches.size()) {
            Stretch& s = fromStart[first];
            const int64_t into = A - s.first;
            s.at += into;
            s.first = A;
            s.length -= into;
            fig.toStart = millisecondsBetween(actionAt, recording_.heardAt(s.at));
        }
        fig.stray = strayLoop;
        // The first full pass ends where its last frames are heard (the last or the one before: the pass is
        // over whichever frame the player rounds the end to), or at the first wrap after the start when the
        // output dropped its end. Every step back before that replays what was just heard, at an output
        // underflow too: the output drops audio when it runs dry, it never plays any twice.
        auto holds = [&](const Stretch& s, int64_t frame) {
            return s.sounds() && (file < 0 || s.file == file) && s.first <= frame && frame <= s.last();
        };
        const auto loopCuts = cutsOf(stretches, 0, std::make_pair(A, B));
        size_t passEnd = stretches.size();
        for (size_t i = first; i < stretches.size() && passEnd == stretches.size(); ++i)
            if (holds(stretches[i], std::max(A, B - 2))) passEnd = i;
        for (const Cut& c : loopCuts)
            if (c.wrap && c.from >= first) {
                passEnd = std::min(passEnd, c.from);
                break;
            }
        fig.fullPass = passEnd < stretches.size();
        for (const Stretch& s : stretches)
            if (s.sounds() && (file < 0 || s.file == file) && s.last() >= A && s.first < B) {
                fig.entered = std::max<int64_t>(0, s.first - A);
                break;
            }
        for (size_t i = first; i < stretches.size() && i <= passEnd; ++i)
            if (holds(stretches[i], A)) ++fig.startsHeard;
        for (const Cut& c : loopCuts)
            if (c.to <= passEnd && !c.wrap && c.offset < 0) fig.replayed += -c.offset;
        fig.underflows = underflows();
        // The first audio heard after the action, against the loop start.
        std::string firstHeard = "nothing";
        for (const Stretch& s : stretches)
            if (s.sounds()) {
                char text[96];
                std::snprintf(text, sizeof text, "%s at %+lld frames from the loop start", fileName(s.file),
                              static_cast<long long>(s.first - A));
                firstHeard = text;
                break;
            }
        std::printf("  %s: loop start heard %s", what.c_str(),
                    fig.toStart >= 0 ? (std::to_string(static_cast<int>(std::lround(fig.toStart))) + " ms after").c_str()
                                     : "never");
        std::printf(
            "; first heard: %s; before the loop start %lld frames of the loop's own (stray), %lld of other "
            "audio, %lld silent after the first sound; output underflows %llu; loop start heard %dx %s, "
            "%lld frames replayed (%.1f ms)\n",
            firstHeard.c_str(), static_cast<long long>(strayLoop), static_cast<long long>(strayOther),
            static_cast<long long>(silentAfterSound), static_cast<unsigned long long>(fig.underflows),
            fig.startsHeard, fig.fullPass ? "before its first full pass ended" : "(no full pass heard)",
            static_cast<long long>(fig.replayed), static_cast<double>(fig.replayed) / kRate * 1000);
        if (const size_t from = countFrom.value_or(first); from < stretches.size()) {
            int wrap = 0;
            for (const Cut& c : cutsOf(fromStart, from, std::make_pair(A, B))) {
                if (atUnderflow(c, fromStart)) {
                    ++fig.dryCuts;
                    std::printf("    %s: %s [output underflow]\n", c.wrap ? "wrap" : "cut", cutText(c, fromStart).c_str());
                    if (c.wrap) {
                        ++fig.wraps, ++wrap;
                        fig.eachWrap.push_back({c.silent, c.offset, true});
                    }
                    continue;
                }
                if (c.offset < 0) fig.twice += -c.offset;
                if (c.offset > 0) fig.skipped += c.offset;
                fig.cutSilent += c.silent;
                if (c.wrap) {
                    ++fig.wraps;
                    fig.wrapSilent += c.silent;
                    fig.maxWrapSilent = std::max(fig.maxWrapSilent, c.silent);
                    if (c.silent > 0) ++fig.wrapsWithSilence;
                    fig.eachWrap.push_back({c.silent, c.offset, false});
                    std::printf("    wrap %d: %s\n", ++wrap, cutText(c, fromStart).c_str());
                } else {
                    ++fig.otherCuts;
                    std::printf("    cut: %s\n", cutText(c, fromStart).c_str());
                }
            }
        }
        if (options_.trace) {
            trace(stretches, recording_, actionAt);
            traceUnderflows(actionAt, end);
        }
        return fig;
    }

    void summarize(const std::string& name, const std::vector<LoopFigures>& figures) {
        LoopFigures all;
        double worstToStart = 0;
        int never = 0;
        for (const auto& f : figures) {
            all.wraps += f.wraps;
            all.wrapsWithSilence += f.wrapsWithSilence;
            all.wrapSilent += f.wrapSilent;
            all.maxWrapSilent = std::max(all.maxWrapSilent, f.maxWrapSilent);
            all.twice += f.twice;
            all.skipped += f.skipped;
            all.stray += f.stray;
            all.otherCuts += f.otherCuts;
            all.underflows += f.underflows;
            all.dryCuts += f.dryCuts;
            if (f.toStart < 0) ++never;
            worstToStart = std::max(worstToStart, f.toStart);
        }
        char line[384];
        std::snprintf(line, sizeof line,
                      "%d wraps, %d with silence (%.1f ms in all, longest %.1f ms); %lld frames twice, %lld skipped; "
                      "%lld stray loop frames before the start; %lld other cuts; loop start within %.0f ms%s; %d cuts "
                      "at output underflows (not counted; %llu underflows)",
                      all.wraps, all.wrapsWithSilence, static_cast<double>(all.wrapSilent) / kRate * 1000,
                      static_cast<double>(all.maxWrapSilent) / kRate * 1000, static_cast<long long>(all.twice),
                      static_cast<long long>(all.skipped), static_cast<long long>(all.stray),
                      static_cast<long long>(all.otherCuts), worstToStart,
                      never ? (", never heard " + std::to_string(never) + "x").c_str() : "", all.dryCuts,
                      static_cast<unsigned long long>(all.underflows));
        std::printf("  => %s\n", line);
        summaries.push_back({name, line});
    }

    // Loops drawn in the first seconds after opening: how often their start was heard before the first full
    // pass, and what was replayed, besides the cuts.
    void summarizeStarts(const std::string& name, const std::vector<LoopFigures>& figures) {
        int once = 0, more = 0, noPass = 0, replaying = 0, late = 0, dry = 0;
        int64_t maxReplayed = 0, maxEntered = 0, skipped = 0, silent = 0;
        uint64_t underflowCount = 0;
        double worstToStart = 0;
        for (const auto& f : figures) {
            // A full pass was heard from a start: once is right.
            if (f.startsHeard > 1)
                ++more;
            else if (!f.fullPass)
                ++noPass;
            else
                ++once;
            if (f.replayed > 0) ++replaying;
            if (f.entered > 0) ++late;
            maxEntered = std::max(maxEntered, f.entered);
            maxReplayed = std::max(maxReplayed, f.replayed);
            skipped += f.skipped;
            silent += f.cutSilent;
            dry += f.dryCuts;
            underflowCount += f.underflows;
            worstToStart = std::max(worstToStart, f.toStart);
        }
        char line[512];
        std::snprintf(
            line, sizeof line,
            "heard once in %d of %zu draws (twice or more in %d, no full pass in %d), replayed in %d, max "
            "%.1f ms (%lld frames); entered past its start in %d (up to %lld frames); %lld frames skipped, "
            "%lld silent in cuts; loop start within %.0f ms; %d cuts at output underflows (not counted; %llu "
            "underflows)",
            once, figures.size(), more, noPass, replaying, static_cast<double>(maxReplayed) / kRate * 1000,
            static_cast<long long>(maxReplayed), late, static_cast<long long>(maxEntered),
            static_cast<long long>(skipped), static_cast<long long>(silent), worstToStart, dry,
            static_cast<unsigned long long>(underflowCount));
        std::printf("  => %s\n", line);
        summaries.push_back({name, line});
    }

    int heardFile() {
        return vm_->store().previewSource.get() == PreviewSource::original ? 0
                                                                           : fileOf(vm_->store().options.get().dynamics);
    }

    // Loops drawn while playing, outside them (at 3 s), each played over `wraps` wraps (one fewer when
    // drawn right to left).
    void loopsWhilePlaying(const std::string& phase) {
        struct Loop {
            double a, b;
            int wraps;
        };
        const Loop loops[] = {{12, 15, 3}, {12, 24, 2}, {12, 32, 1}};
        for (const Loop& loop : loops) {
            std::vector<LoopFigures> figures;
            for (bool rightToLeft : {false, true}) {
                clearLoop();
                feed().seekPlayback(3.0);
                run(1.5);
                const std::string state = held();
                underflows();
                const auto pressed = WallClock::now();
                const auto released = rightToLeft ? drawLoop(loop.b, loop.a, 0.4) : drawLoop(loop.a, loop.b, 0.4);
                (void)pressed;
                // Drawn right to left, a loop is about its first moments: one wrap fewer.
                run((loop.b - loop.a) * (rightToLeft ? std::max(1, loop.wraps - 1) : loop.wraps) + 1.0);
                const auto end = WallClock::now();
                settle();
                char what[160];
                std::snprintf(what, sizeof what, "%g s loop %g-%g s drawn %s (%s)", loop.b - loop.a, loop.a, loop.b,
                              rightToLeft ? "right to left" : "left to right", state.c_str());
                figures.push_back(analyseLoop(what, released, end, loop.a, loop.b, heardFile()));
            }
            clearLoop();
            char name[96];
            std::snprintf(name, sizeof name, "%g s loop, %s", loop.b - loop.a, phase.c_str());
            summarize(name, figures);
        }
    }

    // Paused at 40 s, a loop drawn at 12-16 s, then Play.
    void loopWhilePaused(const std::string& phase) {
        std::printf("\nloop drawn while paused, then Play (%s)\n", held().c_str());
        std::vector<LoopFigures> figures;
        for (bool rightToLeft : {false, true}) {
            clearLoop();
            if (player().isPlaying()) pressPlay();
            run(0.3);
            feed().seekPlayback(40);
            run(1.0);
            rightToLeft ? drawLoop(16, 12, 0.4) : drawLoop(12, 16, 0.4);
            run(0.5);
            std::printf("  drawn %s: the playhead shows %.3f s\n", rightToLeft ? "right to left" : "left to right",
                        player().currentTime());
            underflows();
            const auto pressed = WallClock::now();
            pressPlay();
            run(4 * 2 + 1.0);
            const auto end = WallClock::now();
            settle();
            figures.push_back(analyseLoop(std::string("Play ") + (rightToLeft ? "(drawn right to left)" : "(drawn left to right)"),
                                          pressed, end, 12, 16, heardFile()));
        }
        clearLoop();
        summarize("loop drawn while paused, " + phase, figures);
    }

    DynamicsStyle nextVersion() {
        const DynamicsStyle now = vm_->store().options.get().dynamics;
        for (size_t i = 0; i < allDynamicsStyles.size(); ++i)
            if (allDynamicsStyles[i] == now) return allDynamicsStyles[(i + 1) % allDynamicsStyles.size()];
        return now;
    }

    // A version clicked while playing, and 0.1 s later a loop (34-38 s) released.
    void versionClickThenLoop() {
        std::printf("\nversion click, loop released 0.1 s later (%d busy processes; %s)\n", options_.busy,
                    held().c_str());
        std::vector<LoopFigures> figures;
        BusyProcesses load(options_.busy);
        for (int run_ = 0; run_ < options_.runs; ++run_) {
            clearLoop();
            if (!player().isPlaying()) pressPlay();
            feed().seekPlayback(24 + run_ % 3);
            run(1.5);
            const DynamicsStyle version = nextVersion();
            underflows();
            if (options_.trace) watchSteps();
            const auto clicked = WallClock::now();
            vm_->selectMasterVersion(version);
            run(0.02);
            const auto released = drawLoop(run_ % 2 ? 38 : 34, run_ % 2 ? 34 : 38, 0.08);
            run(4 * 2 + 1.0);
            stopWatchingSteps();
            const auto end = WallClock::now();
            settle();
            char what[128];
            std::snprintf(what, sizeof what, "run %d, to %s, release %.0f ms after the click", run_ + 1,
                          fileName(fileOf(version)), millisecondsBetween(clicked, released));
            figures.push_back(analyseLoop(what, released, end, 34, 38, fileOf(version)));
            if (options_.trace) traceSteps(released);
        }
        load.stop();
        clearLoop();
        summarize("version click, loop released (" + std::to_string(options_.busy) + " busy)", figures);
    }

    // Loops drawn at about 2 s right after opening, while the song plays from its 16 s windows, reaching past
    // the window the player holds (0-16 s): the render plays the loop from its start at once where it holds
    // it, and every window made live after (the one read for the loop, a switch's, one read ahead on hover)
    // has to take over where the render is by then, not send it back to the start it left a few blocks
    // before. A hand draws at pixels' times, and a pixel is seldom a whole number of frames: those loops
    // start between two frames. Beside them, loops that stay in the window, one on whole frames and one on
    // the lane with no click. The studio is opened afresh for every draw: nothing of an earlier one is in
    // memory.
    void windowLoops() {
        enum class On { waveform, lane, laneAfterClick };
        struct Draw {
            const char* name;
            On on;
            double a, b;  // where the hand aims; drawn at the pointer's nearest pixels
            const PointerScale* pointer;
            double clickToRelease = 0;  // laneAfterClick: from the version click to the loop's release
        };
        const Draw draws[] = {
            {"10-30 s on the waveform (from the window's last 6 s, longer than a window)", On::waveform,
             10.03, 30, &kWaveformPixels},
            {"9.99-30 s on the waveform (its start just before the window read ahead from 10 s)",
             On::waveform, 9.99, 30, &kWaveformPixels},
            {"20-26 s on the waveform (past the window)", On::waveform, 20, 26, &kWaveformPixels},
            {"20-26 s on the waveform on whole frames", On::waveform, 20, 26, &kWholeFramePixels},
            {"5-14 s on the waveform (in the window)", On::waveform, 5, 14, &kWaveformPixels},
            {"14-18 s on the waveform", On::waveform, 14, 18, &kWaveformPixels},
            {"20-26 s on the lane", On::lane, 20, 26, &kLanePixels},
            {"14-19 s on the lane", On::lane, 14, 19, &kLanePixels},
            {"version click, 14-19 s on the lane 0.1 s after", On::laneAfterClick, 14, 19, &kLanePixels, 0.1},
            {"version click, 14-19 s on the lane 0.3 s after", On::laneAfterClick, 14, 19, &kLanePixels, 0.3},
        };
        std::printf("\nloops drawn right after opening, reaching past the window (%d busy processes)\n",
                    options_.busy);
        BusyProcesses load(options_.busy);
        for (const Draw& draw : draws) {
            const double a = draw.pointer->snapped(draw.a), b = draw.pointer->snapped(draw.b);
            std::printf("\n %s: %.6f-%.6f s (frame %.2f to %.2f)\n", draw.name, a, b, a * kRate, b * kRate);
            std::vector<LoopFigures> figures;
            for (int run_ = 0; run_ < options_.runs; ++run_) {
                open();
                // The waveform's hand rests on the start a moment before it presses: each releases at
                // about 2 s.
                const double pressAt = draw.on == On::waveform ? 1.6 : 1.8;
                studio_->loop.runUntil([&] { return player().currentTime() >= pressAt; },
                                       std::chrono::seconds(5));
                const std::string state = held();
                int file = heardFile();
                underflows();
                if (options_.trace) watchSteps();
                WallClock::time_point released;
                std::string click;
                if (draw.on == On::waveform) {
                    released = drawOnWaveform(draw.a, draw.b, 0.4, *draw.pointer);
                } else if (draw.on == On::lane) {
                    released = drawLoop(draw.a, draw.b, 0.4, draw.pointer);
                } else {
                    const DynamicsStyle version = nextVersion();
                    file = fileOf(version);
                    const auto clicked = WallClock::now();
                    vm_->selectMasterVersion(version);
                    // A hand is no metronome: the runs release at the delay, 30 ms before and after it and
                    // halfway between, as they come.
                    constexpr double kSpread[] = {0, -0.03, 0.03, -0.015, 0.015};
                    run(draw.clickToRelease + kSpread[run_ % 5] - 0.08);
                    released = drawLoop(draw.a, draw.b, 0.08, draw.pointer);
                    char text[96];
                    std::snprintf(text, sizeof text, "; to %s, released %.0f ms after the click",
                                  fileName(file), millisecondsBetween(clicked, released));
                    click = text;
                }
                // From the start a full pass and the wrap after it. The lane's mute holds the playhead at the
                // start while dragging; drawn without it, the render wraps in the growing loop and may be
                // heard first from inside it: a pass more.
                const bool fromInside = draw.on != On::waveform && !options_.dragMute;
                run((b - a) * (fromInside ? 2 : 1) + 1.5);
                stopWatchingSteps();
                const auto end = WallClock::now();
                settle();
                const std::string what = "run " + std::to_string(run_ + 1) + " (" + state + click + ")";
                figures.push_back(analyseLoop(what, released, end, a, b, file));
                const LoopFigures& f = figures.back();
                std::printf(
                    "    => loop start heard %dx%s, %lld frames replayed (%.1f ms), %lld skipped, %lld "
                    "silent; the loop first heard %lld frames after its start\n",
                    f.startsHeard, f.fullPass ? "" : " (no full pass)", static_cast<long long>(f.replayed),
                    static_cast<double>(f.replayed) / kRate * 1000, static_cast<long long>(f.skipped),
                    static_cast<long long>(f.cutSilent), static_cast<long long>(f.entered));
                if (options_.trace) traceSteps(released);
                close();
            }
            summarizeStarts(std::string(draw.name) + " (" + std::to_string(options_.busy) + " busy)",
                            figures);
        }
        load.stop();
    }

    // Runs the studio until a display tick shows `shown` or later as the heard time (currentTime(), what
    // the loop key centres its loop on), and returns right after that tick. A tick comes every 50 ms, so
    // waiting for one to pass a time lands anywhere in the 50 ms after it: too coarse for a loop start
    // aimed into 15 ms. A tick before the time is held back instead (the main loop kept busy, for up to
    // about 75 ms, as one long event keeps it) until the render's position less the output's latency, what
    // the tick shows, reaches the time. That moves by what the sound server asks for at once (21-25 ms
    // here): the tick shows `shown` to within a step after it, or, where that step would reach `below`,
    // the step before `shown`.
    bool runUntilShown(double shown, double below = std::numeric_limits<double>::infinity()) {
        EventLoop& loop = studio_->loop;
        if (!loop.runUntil([&] { return player().currentTime() >= shown - 0.3; }, std::chrono::seconds(40)))
            return false;
        auto toShow = [&] {
            return player().playbackState().playbackSnapshot().position - player().device().outputLatency();
        };
        auto untilTick = [&](double last, std::chrono::nanoseconds limit) {
            loop.runUntil([&] { return player().currentTime() != last; }, limit);
        };
        constexpr auto kTick = AudioPreviewEngine::kDisplayTimerInterval;
        const double tickSeconds = std::chrono::duration<double>(kTick).count();
        // A block of 1024 frames or a little more, until a step is seen.
        double step = 0.025;
        for (int tick = 0; tick < 40; ++tick) {
            const double last = player().currentTime();
            if (last >= shown) return true;  // came late
            const auto tickAt = WallClock::now();
            // The tick held back is the last one due a step or more before the time: from it the step
            // before the time can be shown as well as the one at it.
            if (last + 2 * tickSeconds < shown - step) {
                untilTick(last, std::chrono::seconds(1));
                continue;
            }
            untilTick(last, kTick - std::chrono::milliseconds(10));
            double seen = toShow();
            while (player().currentTime() == last && WallClock::now() < tickAt + 4 * kTick) {
                const double next = toShow();
                if (next > seen) step = std::max(step, next - seen);
                seen = next;
                if (next >= shown || next + step >= below) break;
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
            untilTick(last, std::chrono::seconds(1));
            return true;
        }
        return false;
    }

    // What the playhead shows at the loop key for its 8 s loop to start just before the window the player
    // holds from 10 s, and what it must show less than for that start to stay before the window.
    static constexpr double kJustBeforeWindowShown = 13.98, kJustBeforeWindowBelow = 14.0;

    // A fresh studio played until the picture shows `shown` (below `below`, as runUntilShown has it), then
    // the loop key: what the player held and which file was heard at the press, the output's latency, the
    // time shown and the wall clock at the press, and the loop the key made. Underflows count from the press.
    struct LoopKeyPress {
        std::string held;
        int file = 0;
        double latency = 0;
        double shown = 0;
        WallClock::time_point pressed;
        std::optional<PreviewLoopRange> loop;
    };
    LoopKeyPress openAndPressLoopKey(double shown, double below) {
        open();
        if (!runUntilShown(shown, below)) std::printf("    the playhead never showed %.3f s\n", shown);
        LoopKeyPress press;
        press.held = held();
        press.file = heardFile();
        press.latency = player().device().outputLatency();
        underflows();
        if (options_.trace) watchSteps();
        press.shown = player().currentTime();
        press.pressed = WallClock::now();
        feed().toggleLoop();
        press.loop = player().loopRange();
        return press;
    }

    // The loop key (L) pressed while the song plays from its 16 s windows with no loop yet: the 8 s loop
    // around the heard playhead (from 4 s before what the playhead shows), gone to from its start. By 11 s
    // the player holds 10-26 s (taken over as the song played past 10 s): a loop start just before 10 s is
    // a few frames outside what it holds, one on 10 s or after it inside, and one seconds before it well
    // outside, where the window from 0 s it played before is gone. The studio is opened afresh for every
    // press: nothing of an earlier one is in memory, and the key always makes a new loop. Per press: the
    // silence in the jump from the last frame heard before it to the loop's start, the time from the key to
    // the start heard, whether the music stopped for good, and the first pass and its wrap.
    void loopKey() {
        constexpr double kNone = std::numeric_limits<double>::infinity();
        struct Position {
            const char* name;
            // What the playhead shows at the press (the loop starts 4 s before), by run: a hand is no
            // metronome, seconds before the window the runs press at 12, 11 and between.
            double shown[5];
            // What it must show less than: a start just before the window stays before it.
            double below;
        };
        constexpr double before = kJustBeforeWindowShown;
        const Position positions[] = {
            {"loop start just before the window (9.98-9.995 s)", {before, before, before, before, before},
             kJustBeforeWindowBelow},
            // The playhead shows 14 s only to within a step of the render: the first start at or after 10 s.
            {"loop start on the window's start (10.0 s)", {14.0, 14.0, 14.0, 14.0, 14.0}, kNone},
            {"loop start just after it (10.02 s)", {14.02, 14.02, 14.02, 14.02, 14.02}, kNone},
            {"loop start 2-3 s before the window (7-8 s)", {12.0, 11.0, 11.5, 11.75, 11.25}, kNone},
        };
        // One full pass from the start and its wrap heard, whatever the key took to get there.
        constexpr double kAfterPress = 8 + 1.5;
        std::printf("\nthe loop key pressed right after opening, no loop yet (%d busy processes)\n", options_.busy);
        BusyProcesses load(options_.busy);
        for (const Position& position : positions) {
            std::printf("\n %s\n", position.name);
            struct Press {
                double start = 0, latency = 0;
                bool stopped = false, jumped = false, dry = false, clean = false;
                double silentMs = 0, toStart = -1;
                uint64_t underflows = 0;
            };
            std::vector<Press> presses;
            for (int run_ = 0; run_ < options_.runs; ++run_) {
                const auto [state, file, latency, shown, pressed, loop] =
                    openAndPressLoopKey(position.shown[run_ % 5], position.below);
                Press press;
                press.latency = latency;
                run(kAfterPress);
                stopWatchingSteps();
                const auto end = WallClock::now();
                const bool playing = player().isPlaying();
                const double playhead = player().currentTime();
                settle();
                if (!loop) {
                    std::printf("    run %d: pressed at %.4f s shown: the key made no loop\n", run_ + 1, shown);
                    close();
                    continue;
                }
                press.start = loop->start;
                // The render starts the loop at the frame of its start, rounded up as it rounds every time.
                const int64_t A = frameAtTime(loop->start, kRate), B = frameAtTime(loop->end, kRate);
                const auto stretches = recorded(pressed, end);
                // The song's frame at the sink when the key went down.
                const double heard = !stretches.empty() && stretches.front().sounds()
                                         ? static_cast<double>(stretches.front().first) / kRate
                                         : -1;
                size_t first = stretches.size();
                for (size_t i = 0; i < stretches.size() && first == stretches.size(); ++i)
                    if (stretches[i].sounds() && stretches[i].file == file && stretches[i].first <= A &&
                        A <= stretches[i].last())
                        first = i;
                // Gone for good: the song not heard in the last second or more of the pass and wrap the
                // loop should have played by then.
                const int64_t quiet = quietAtEnd(stretches);
                press.stopped = quiet > static_cast<int64_t>(kRate);
                char jump[320] = "";
                if (first < stretches.size()) {
                    press.toStart = millisecondsBetween(pressed, recording_.heardAt(stretches[first].at));
                    // The jump: the cut into the stretch that holds the loop start, from the last audio before it.
                    const std::vector<Cut> cuts = cutsOf(stretches, 0);
                    const auto into =
                        std::find_if(cuts.begin(), cuts.end(), [&](const Cut& c) { return c.to == first; });
                    if (into != cuts.end()) {
                        const Cut& cut = *into;
                        press.jumped = true;
                        press.dry = atUnderflow(cut, stretches);
                        press.silentMs = static_cast<double>(cut.silent) / kRate * 1000;
                        std::snprintf(jump, sizeof jump, "jump: %s up to %.4f s -> the loop start: %lld silent frames (%.1f ms)%s%s",
                                      fileName(stretches[cut.from].file),
                                      static_cast<double>(stretches[cut.from].last() + 1) / kRate,
                                      static_cast<long long>(cut.silent), press.silentMs,
                                      cut.unmatched ? (", " + std::to_string(cut.unmatched) + " unmatched").c_str() : "",
                                      press.dry ? " [output underflow]" : "");
                    } else {
                        std::snprintf(jump, sizeof jump, "nothing heard before the loop start");
                    }
                } else {
                    std::snprintf(jump, sizeof jump, "the loop start never heard");
                }
                char heardText[48] = "silence heard";
                if (heard >= 0) std::snprintf(heardText, sizeof heardText, "%.4f s heard", heard);
                char what[384];
                std::snprintf(what, sizeof what, "run %d: pressed at %.4f s shown, %s (%s); loop %.4f-%.4f s",
                              run_ + 1, shown, heardText, state.c_str(), loop->start, loop->end);
                const LoopFigures f = analyseLoop(what, pressed, end, (static_cast<double>(A) + 0.5) / kRate,
                                                  (static_cast<double>(B) + 0.5) / kRate, file, &stretches);
                press.underflows = f.underflows;
                press.clean = f.startsHeard == 1 && f.fullPass && f.wraps >= 1 && f.wrapsWithSilence == 0 &&
                              f.twice == 0 && f.skipped == 0 && f.otherCuts == 0;
                char after[192];
                if (press.stopped)
                    std::snprintf(after, sizeof after,
                                  "STOPPED for good: nothing heard for the last %.1f s (transport %s, playhead %.3f s)",
                                  static_cast<double>(quiet) / kRate, playing ? "playing" : "stopped",
                                  playhead);
                else
                    std::snprintf(after, sizeof after, "loop start heard %dx%s, %d wraps%s", f.startsHeard,
                                  f.fullPass ? "" : " (no full pass)", f.wraps,
                                  press.clean ? ", clean" : ", NOT clean (see the cuts above)");
                std::printf("    => %s; key to loop start %s; %s\n", jump,
                            press.toStart >= 0 ? (std::to_string(std::lround(press.toStart)) + " ms").c_str() : "-",
                            after);
                if (options_.trace) traceSteps(pressed);
                presses.push_back(press);
                close();
            }
            // Silence in the jumps, the output's own (at an underflow) apart.
            std::vector<double> silences, drySilences;
            int stops = 0, clean = 0;
            uint64_t underflowCount = 0;
            double startLow = 1e9, startHigh = -1e9, toStartLow = 1e9, toStartHigh = -1, latencyLow = 1e9,
                   latencyHigh = 0;
            for (const Press& p : presses) {
                if (p.stopped) ++stops;
                if (p.clean) ++clean;
                if (p.jumped) (p.dry ? drySilences : silences).push_back(p.silentMs);
                if (p.toStart >= 0) {
                    toStartLow = std::min(toStartLow, p.toStart);
                    toStartHigh = std::max(toStartHigh, p.toStart);
                }
                startLow = std::min(startLow, p.start);
                startHigh = std::max(startHigh, p.start);
                latencyLow = std::min(latencyLow, p.latency);
                latencyHigh = std::max(latencyHigh, p.latency);
                underflowCount += p.underflows;
            }
            const auto [worst, typical] = worstAndTypical(silences);
            const double dryWorst = worstAndTypical(drySilences).first;
            char line[512];
            std::snprintf(
                line, sizeof line,
                "%zu presses (loop starts %.4f-%.4f s), %d stopped for good; silence in the jump worst %.1f ms, "
                "typical %.1f ms (of %zu jumps; %zu at output underflows not counted, up to %.1f ms); key to loop "
                "start %s; once and clean wraps in %d; output latency %.0f-%.0f ms; %llu underflows",
                presses.size(), startLow, startHigh, stops, worst, typical, silences.size(),
                drySilences.size(), dryWorst,
                toStartHigh >= 0 ? (std::to_string(std::lround(toStartLow)) + "-" +
                                    std::to_string(std::lround(toStartHigh)) + " ms")
                                       .c_str()
                                 : "never",
                clean, latencyLow * 1000, latencyHigh * 1000, static_cast<unsigned long long>(underflowCount));
            std::printf("  => %s\n", line);
            summaries.push_back({std::string("loop key, ") + position.name + " (" + std::to_string(options_.busy) + " busy)",
                                 line});
        }
        load.stop();
    }

    // The loop key (L) pressed where its loop starts just before the window the player holds (as loopKey's
    // first position), then ← 30 to 200 ms later, as the shell makes it: 3 s back from the render's
    // position. Before the read of the loop start lands that is inside the loop and in the window held, and
    // the seek gives the read up: the player has to ask for the loop start's window again to have it at the
    // wrap. After the read it is before the loop, and the player goes to the loop start. Per press whether
    // the seek came before the read landed, where it was heard, then over two full passes the silence and
    // the jump at every wrap, and whether the music stopped for good. The studio is opened afresh for every
    // press.
    void loopKeyThenSeek() {
        // From the key to ←, by the wall clock. The player asks for the loop's window only at a display tick
        // (every 50 ms, and the press comes right after one), and the read of the loop's start mostly lands
        // within 100 ms: a ← between 50 and 100 ms after the key comes between the two.
        constexpr double kDelays[] = {0.03, 0.06, 0.075, 0.09, 0.1, 0.2};
        constexpr double kSkipBack = 3.0;
        std::printf("\nthe loop key, then the left arrow (3 s back; %d busy processes)\n", options_.busy);
        BusyProcesses load(options_.busy);
        for (const double delay : kDelays) {
            const std::string name =
                "left arrow " + std::to_string(std::lround(delay * 1000)) + " ms after the loop key";
            std::printf("\n %s\n", name.c_str());
            struct Press {
                bool beforeLanded = false, stopped = false;
                double latency = 0;
                uint64_t underflows = 0;
                std::vector<LoopFigures::Wrap> wraps;
            };
            std::vector<Press> presses;
            for (int run_ = 0; run_ < options_.runs; ++run_) {
                const auto [state, file, latency, shown, pressed, loop] =
                    openAndPressLoopKey(kJustBeforeWindowShown, kJustBeforeWindowBelow);
                Press press;
                press.latency = latency;
                run(delay);
                press.beforeLanded = feed().playbackWindowHydrationTask.isValid();
                const double position = player().playbackState().playbackSnapshot().position;
                const double target = std::max(0.0, position - kSkipBack);
                const auto seeked = WallClock::now();
                feed().seekPlayback(target);
                if (!loop) {
                    std::printf("    run %d: pressed at %.4f s shown: the key made no loop\n", run_ + 1,
                                shown);
                    stopWatchingSteps();
                    close();
                    continue;
                }
                // From where it lands to the loop end, then two full passes and their wraps.
                const double length = loop->end - loop->start;
                run(std::max(0.0, loop->end - target) + 2 * length + 1.5);
                stopWatchingSteps();
                const auto end = WallClock::now();
                settle();
                const int64_t A = frameAtTime(loop->start, kRate), B = frameAtTime(loop->end, kRate);
                const auto stretches = recorded(pressed, end);
                // The seek heard: the first cut after it out of where the render was at the seek (or a few
                // blocks on). Told from the jump to the loop start when the read lands (heard a latency
                // later, perhaps after the seek) by where it leaves, not where it goes: 3 s back, or the
                // loop start when that is before the loop.
                const int64_t P = frameAtTime(position, kRate), seekHeardFrom = recording_.frameAt(seeked);
                const std::vector<Cut> cuts = cutsOf(stretches, 0);
                const auto early = static_cast<int64_t>(0.02 * kRate);
                const auto late = static_cast<int64_t>(0.3 * kRate);
                const auto seek = std::find_if(cuts.begin(), cuts.end(), [&](const Cut& c) {
                    const int64_t from = stretches[c.from].last() + 1;
                    return stretches[c.to].at >= seekHeardFrom && from >= P - early && from <= P + late;
                });
                // Without a cut (it went to the loop start the render had just gone to), from where the
                // seek is heard.
                std::optional<size_t> countFrom;
                if (seek != cuts.end()) countFrom = seek->to;
                const int64_t seekHeard = recording_.frameAt(
                    seeked + std::chrono::duration_cast<WallClock::duration>(
                                 std::chrono::duration<double>(player().device().outputLatency())));
                for (size_t i = 0; i < stretches.size() && !countFrom; ++i)
                    if (stretches[i].at + stretches[i].length > seekHeard) countFrom = i;
                char what[384];
                std::snprintf(what, sizeof what,
                              "run %d: pressed at %.4f s shown (%s); loop %.4f-%.4f s; left arrow %.0f ms "
                              "after to %.4f s, %s the read of the loop start landed",
                              run_ + 1, shown, state.c_str(), loop->start, loop->end,
                              millisecondsBetween(pressed, seeked), target,
                              press.beforeLanded ? "BEFORE" : "after");
                const LoopFigures f =
                    analyseLoop(what, pressed, end, (static_cast<double>(A) + 0.5) / kRate,
                                (static_cast<double>(B) + 0.5) / kRate, file, &stretches, countFrom);
                press.underflows = f.underflows;
                press.wraps = f.eachWrap;
                const int64_t quiet = quietAtEnd(stretches);
                press.stopped = quiet > static_cast<int64_t>(kRate);
                std::string wraps;
                for (size_t w = 0; w < f.eachWrap.size(); ++w) {
                    const LoopFigures::Wrap& wrap = f.eachWrap[w];
                    char jumped[48] = "";
                    if (wrap.offset != 0)
                        std::snprintf(jumped, sizeof jumped, ", %lld frames %s",
                                      static_cast<long long>(std::llabs(wrap.offset)),
                                      wrap.offset < 0 ? "played twice" : "skipped");
                    char text[128];
                    std::snprintf(text, sizeof text, "%s%zu: %.1f ms silent%s%s", w ? "; " : "", w + 1,
                                  static_cast<double>(wrap.silent) / kRate * 1000, jumped,
                                  wrap.dry ? " [output underflow]" : "");
                    wraps += text;
                }
                char after[96] = "plays on";
                if (press.stopped)
                    std::snprintf(after, sizeof after, "STOPPED for good: nothing heard for the last %.1f s",
                                  static_cast<double>(quiet) / kRate);
                const std::string seekText =
                    seek != cuts.end() ? cutText(*seek, stretches) : "no cut (went on from where it was)";
                std::printf("    => seek heard: %s; wraps: %s; %s\n", seekText.c_str(),
                            wraps.empty() ? "none" : wraps.c_str(), after);
                if (options_.trace) traceSteps(pressed);
                presses.push_back(press);
                close();
            }
            // Silence at the wraps, the output's own (at an underflow) apart.
            std::vector<double> silences, silent, drySilences;
            int beforeLanded = 0, silentFirst = 0, stops = 0;
            int64_t twice = 0, skipped = 0;
            uint64_t underflowCount = 0;
            double latencyLow = 1e9, latencyHigh = 0;
            for (const Press& p : presses) {
                if (p.beforeLanded) ++beforeLanded;
                if (p.stopped) ++stops;
                for (size_t w = 0; w < p.wraps.size(); ++w) {
                    const LoopFigures::Wrap& wrap = p.wraps[w];
                    const double ms = static_cast<double>(wrap.silent) / kRate * 1000;
                    if (wrap.dry) {
                        drySilences.push_back(ms);
                        continue;
                    }
                    silences.push_back(ms);
                    if (wrap.silent > 0) {
                        silent.push_back(ms);
                        if (w == 0) ++silentFirst;
                    }
                    if (wrap.offset < 0) twice += -wrap.offset;
                    if (wrap.offset > 0) skipped += wrap.offset;
                }
                latencyLow = std::min(latencyLow, p.latency);
                latencyHigh = std::max(latencyHigh, p.latency);
                underflowCount += p.underflows;
            }
            const auto [worst, typical] = worstAndTypical(silences);
            char line[512];
            std::snprintf(
                line, sizeof line,
                "%zu presses, %d with the seek before the read landed; silence at a wrap worst %.1f ms, "
                "typical %.1f ms (of %zu wraps; %zu silent, %d of them first wraps, typically %.1f ms; "
                "%zu at output underflows not counted, up to %.1f ms); at the wraps %lld frames twice, "
                "%lld skipped; %d stopped for good; output latency %.0f-%.0f ms; %llu underflows",
                presses.size(), beforeLanded, worst, typical, silences.size(), silent.size(), silentFirst,
                worstAndTypical(silent).second, drySilences.size(), worstAndTypical(drySilences).first,
                static_cast<long long>(twice), static_cast<long long>(skipped), stops, latencyLow * 1000,
                latencyHigh * 1000, static_cast<unsigned long long>(underflowCount));
            std::printf("  => %s\n", line);
            summaries.push_back(
                {"loop key, " + name + " (" + std::to_string(options_.busy) + " busy)", line});
        }
        load.stop();
    }

    // Cuts (switches of version or source) made by `act` at `actedAt`: for each, the first frame of the new
    // audio against the last of the old.
    struct CutFigures {
        int cuts = 0, missing = 0;
        int64_t twice = 0, skipped = 0, silent = 0, unmatched = 0;
        int dryCuts = 0;  // at output underflows, not counted above
        uint64_t underflows = 0;
        double worstToNew = 0;
    };
    void analyseCut(CutFigures& fig, const std::string& what, WallClock::time_point actedAt, WallClock::time_point end,
                    int from, int to) {
        const auto stretches = recorded(actedAt, end);
        const auto cuts = cutsOf(stretches, 0);
        const Cut* cut = nullptr;
        for (const Cut& c : cuts)
            if (stretches[c.from].file == from && stretches[c.to].file == to) {
                cut = &c;
                break;
            }
        ++fig.cuts;
        if (!cut) {
            ++fig.missing;
            std::printf("    %s: no cut from %s to %s heard in the 1.5 s after the action\n", what.c_str(),
                        fileName(from), fileName(to));
        } else {
            const double toNew = millisecondsBetween(actedAt, recording_.heardAt(stretches[cut->to].at));
            fig.worstToNew = std::max(fig.worstToNew, toNew);
            if (atUnderflow(*cut, stretches)) {
                ++fig.dryCuts;
            } else {
                if (cut->offset < 0) fig.twice += -cut->offset;
                if (cut->offset > 0) fig.skipped += cut->offset;
                fig.silent += cut->silent;
                fig.unmatched += cut->unmatched;
            }
            std::printf("    %s: heard after %.0f ms; %s%s\n", what.c_str(), toNew, cutText(*cut, stretches).c_str(),
                        atUnderflow(*cut, stretches) ? " [output underflow]" : "");
        }
        for (const Cut& c : cuts)
            if (&c != cut)
                std::printf("      other cut: %s%s\n", cutText(c, stretches).c_str(),
                            atUnderflow(c, stretches) ? " [output underflow]" : "");
        if (const uint64_t dry = underflows()) {
            fig.underflows += dry;
            std::printf("      output underflows: %llu\n", static_cast<unsigned long long>(dry));
        }
        if (options_.trace) {
            trace(stretches, recording_, actedAt);
            traceUnderflows(actedAt, end);
            traceSteps(actedAt);
        }
    }

    void summarizeCuts(const std::string& name, const CutFigures& fig) {
        char line[384];
        std::snprintf(line, sizeof line,
                      "%d cuts (%d not heard): %lld frames played twice, %lld skipped, %lld silent, %lld unmatched; "
                      "new audio within %.0f ms; %d cuts at output underflows (not counted; %llu underflows)",
                      fig.cuts, fig.missing, static_cast<long long>(fig.twice), static_cast<long long>(fig.skipped),
                      static_cast<long long>(fig.silent), static_cast<long long>(fig.unmatched), fig.worstToNew,
                      fig.dryCuts, static_cast<unsigned long long>(fig.underflows));
        std::printf("  => %s\n", line);
        summaries.push_back({name, line});
    }

    // The original plays; 3 s after Play a version is clicked, then an A/B back and another version, 1.5 s
    // apart; with busy processes on this program's cores.
    void switchesUnderLoad() {
        std::printf("\nswitches under load (%d busy processes; %s)\n", options_.busy, held().c_str());
        CutFigures fig;
        BusyProcesses load(options_.busy);
        for (int run_ = 0; run_ < options_.runs; ++run_) {
            clearLoop();
            if (player().isPlaying()) pressPlay();
            run(0.3);
            if (vm_->store().previewSource.get() != PreviewSource::original) feed().setPreviewSource(PreviewSource::original);
            feed().seekPlayback(4 + 6 * run_ % 24);
            run(0.5);
            pressPlay();
            run(3.0);
            std::printf("  run %d\n", run_ + 1);
            for (int step = 0; step < 3; ++step) {
                const int from = heardFile();
                underflows();
                if (options_.trace) watchSteps();
                const auto acted = WallClock::now();
                int to = 0;
                if (step == 1) {
                    feed().setPreviewSource(PreviewSource::original);
                } else {
                    const DynamicsStyle version = nextVersion();
                    to = fileOf(version);
                    vm_->selectMasterVersion(version);
                }
                run(1.5);
                stopWatchingSteps();
                const auto end = WallClock::now();
                settle();
                analyseCut(fig, std::string(fileName(from)) + " to " + fileName(to), acted, end, from, to);
            }
        }
        load.stop();
        summarizeCuts("switches (" + std::to_string(options_.busy) + " busy processes)", fig);
    }

    // A control changed (not rendered: the master plays through the live DSP), then A/B out and in, and a
    // loop released in it.
    void liveControls() {
        if (vm_->store().previewSource.get() != PreviewSource::mastered) feed().setPreviewSource(PreviewSource::mastered);
        clearLoop();
        if (!player().isPlaying()) pressPlay();
        feed().seekPlayback(6);
        run(1.5);
        std::printf("\nA/B with a version whose controls changed (live DSP; %s)\n", held().c_str());
        const int version = heardFile();
        const MasteringOptions before = vm_->store().options.get();
        auto& controls = vm_->controls();
        // Changes that reshape the sound, so that the cross-correlation is put to a test.
        controls.setMasteringOption(&MasteringOptions::toneTilt, before.toneTilt + 4);
        controls.setMasteringOption(&MasteringOptions::presence, before.presence + 3);
        controls.setMasteringOption(&MasteringOptions::warmth, before.warmth + 3);
        controls.commitMasteringControlChange();
        run(2.0);
        CutFigures fig;
        for (int step = 0; step < 4; ++step) {
            const bool out = step % 2 == 0;
            underflows();
            const auto acted = WallClock::now();
            feed().setPreviewSource(out ? PreviewSource::original : PreviewSource::mastered);
            run(1.5);
            const auto end = WallClock::now();
            settle();
            analyseCut(fig, out ? "A/B out of the live version" : "A/B into the live version", acted, end,
                       out ? version : 0, out ? 0 : version);
        }
        summarizeCuts("A/B in and out of the live DSP", fig);
        // A loop released ahead of the playhead while the live version plays: where its first frame is.
        feed().seekPlayback(20);
        run(1.0);
        underflows();
        const auto released = drawLoop(30, 33, 0.25);
        run(3.0 * 2 + 1.0);
        const auto end = WallClock::now();
        settle();
        std::vector<LoopFigures> figures{analyseLoop("3 s loop 30-33 s in the live version", released, end, 30, 33, version)};
        summarize("loop in the live DSP", figures);
        clearLoop();
        controls.setMasteringOption(&MasteringOptions::toneTilt, before.toneTilt);
        controls.setMasteringOption(&MasteringOptions::presence, before.presence);
        controls.setMasteringOption(&MasteringOptions::warmth, before.warmth);
        controls.commitMasteringControlChange();
        run(1.0);
    }

    // A version switch that reads the whole song.
    bool switchToWholeSong() {
        const DynamicsStyle version = nextVersion();
        vm_->selectMasterVersion(version);
        return studio_->loop.runUntil(
            [&] {
                auto clip = vm_->store().masteredClips.find(id_);
                return clip != vm_->store().masteredClips.end() && clip->second && clip->second->isComplete() &&
                       vm_->store().loadedPreviewClipID == clip->second->id() &&
                       player().playbackState().playbackSnapshot().loadedEnd >= kSongSeconds - 0.01;
            },
            std::chrono::seconds(30));
    }

    void close() {
        if (studio_ && player().isPlaying()) pressPlay();
        if (studio_) run(0.3);
        stopUnderflowWatch();
        studio_.reset();
        vm_ = nullptr;
        output_ = nullptr;
        underflowMark_ = 0;
    }

private:
    const BenchFolder& folder_;
    Uuid id_;
    MonitorRecording& recording_;
    const Matcher& matcher_;
    const Options& options_;
    NoMasteringService service_;
    std::unique_ptr<StudioBench> studio_;
    MasteringStudioViewModel* vm_ = nullptr;
    FallbackOutputDevice* output_ = nullptr;
    uint64_t underflowMark_ = 0;
    std::vector<Step> steps_;
    bool watchingSteps_ = false;
    std::function<void()> stepLook_;
    std::vector<WallClock::time_point> underflowTimes_;  // under underflowMutex_
    mutable std::mutex underflowMutex_;
    std::function<void()> pollUnderflows_;
    std::atomic<PulseAudioOutputDevice*> pulse_{nullptr};
    std::atomic<bool> watchingUnderflows_{false};
    std::thread underflowWatch_;

    void stopUnderflowWatch() {
        watchingUnderflows_ = false;
        if (underflowWatch_.joinable()) underflowWatch_.join();
        pulse_ = nullptr;
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc)
            options.runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--busy" && i + 1 < argc)
            options.busy = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--trace")
            options.trace = true;
        else if (arg == "--no-drag-mute")
            options.dragMute = false;
        else if (arg == "--rate" && i + 1 < argc)
            kRate = std::clamp(std::atoi(argv[++i]), 8000, 192000);
        else if (arg == "--only" && i + 1 < argc)
            options.only.push_back(argv[++i]);
        else {
            std::printf("usage: %s [--runs N] [--busy N] [--trace] [--only CASE]... [--rate HZ] [--no-drag-mute]\n"
                        "CASE: handovers, loops, paused, version-loop, window-loops, loop-key, "
                        "loop-key-seek, switches or live\n",
                        argv[0]);
            return 2;
        }
    }
    kSongFrames = static_cast<int64_t>(kSongSeconds * kRate);
    const auto began = WallClock::now();

    // The song and its versions, coded.
    BenchFolder folder("loops-and-cuts");
    const Uuid id = Uuid::random();
    const std::vector<std::vector<float>> files = codedFiles();
    auto writeFile = [&](int file, const std::string& name) {
        writeFloat32Wav(folder.audioFile(name), kRate, kSongSeconds, [&](uint64_t frame, int channel) {
            return files[static_cast<size_t>(file)][2 * frame + static_cast<size_t>(channel)];
        });
    };
    writeFile(0, id.text() + "-source.float32.wav");
    nlohmann::json track = storedTrackRecord(id, "Coded Song", kSongSeconds);
    nlohmann::json names;
    for (DynamicsStyle version : allDynamicsStyles) {
        const std::string name = masterAudioFilename(id, version);
        writeFile(fileOf(version), name);
        names[std::string(storedName(version))] = name;
    }
    track["hasMasteredAudio"] = true;
    track["previewSource"] = "Mastered";
    track["masteredFilename"] = masterAudioFilename(id, DynamicsStyle::moreDynamic);
    track["masteredVersionFilenames"] = names;
    folder.writeManifest(storedManifest(track, id));
    std::printf("coded song: %.0f s of %g kHz stereo float32, the original and four versions\n", kSongSeconds,
                kRate / 1000);

    PulseServer server;
    if (!server.answers()) {
        std::printf("PulseAudio did not start (is Debian's pulseaudio installed?); its log: %s\n",
                    server.log().c_str());
        return 1;
    }
    MonitorRecording recording;
    if (!recording.start()) return 1;
    std::printf("PulseAudio started: null sink float32 %g kHz stereo, its monitor recorded\n", kRate / 1000);
    const Matcher matcher(files);

    Bench bench(folder, id, recording, matcher, options);
    // Right after opening: the song plays from 16 s windows.
    if (options.selects("handovers") || options.selects("loops") || options.selects("paused")) {
        std::printf("\n=== phase 1: right after opening the song (16 s windows) ===\n");
        bench.open();
        if (options.selects("handovers")) bench.handOvers(25);
        if (options.selects("loops")) bench.loopsWhilePlaying("16 s windows");
        if (options.selects("paused")) bench.loopWhilePaused("16 s windows");
        bench.close();
    }

    // Right after opening again, a studio opened afresh for every loop drawn.
    if (options.selects("window-loops")) {
        std::printf("\n=== right after opening the song, afresh for each draw (16 s windows) ===\n");
        bench.windowLoops();
    }

    // Right after opening again, afresh for every press of the loop key.
    if (options.selects("loop-key")) {
        std::printf("\n=== right after opening the song, afresh for each press of the loop key (16 s windows) ===\n");
        bench.loopKey();
    }

    // Again afresh for every press of the loop key, followed by the left arrow.
    if (options.selects("loop-key-seek")) {
        std::printf("\n=== right after opening the song, afresh for each press of the loop key and the left "
                    "arrow (16 s windows) ===\n");
        bench.loopKeyThenSeek();
    }

    // After a version switch: the whole song in memory.
    if (options.selects("loops") || options.selects("paused") || options.selects("version-loop") ||
        options.selects("switches") || options.selects("live")) {
        std::printf("\n=== phase 2: after a version switch (whole song in memory) ===\n");
        bench.open();
        if (!bench.switchToWholeSong()) std::printf("the whole song did not arrive\n");
        bench.run(1.0);
        if (options.selects("loops")) bench.loopsWhilePlaying("whole song");
        if (options.selects("paused")) bench.loopWhilePaused("whole song");
        if (options.selects("version-loop")) bench.versionClickThenLoop();
        if (options.selects("switches")) bench.switchesUnderLoad();
        if (options.selects("live")) bench.liveControls();
        bench.close();
    }

    const int64_t recorded = recording.recorded();
    std::printf("\nsummary (%.0f s recorded; of the frames the cases looked at %lld matched a file exactly, %lld "
                "were located in the live DSP's audio by cross-correlation of %lld-frame blocks, %lld matched "
                "nothing, %lld were silent; %d live blocks went on from the block before, %d of them at another "
                "lag, lowest correlation %.3f)\n",
                static_cast<double>(recorded) / kRate, static_cast<long long>(matchCount.exact),
                static_cast<long long>(matchCount.correlated), static_cast<long long>(kBlock),
                static_cast<long long>(matchCount.unmatched), static_cast<long long>(matchCount.silent),
                correlationCheck.blocks, correlationCheck.moved, correlationCheck.lowest);
    for (const Summary& s : summaries) std::printf("  %-42s %s\n", s.name.c_str(), s.line.c_str());
    std::printf("ran %.0f s\n", millisecondsSince(began) / 1000);
    return 0;
}
