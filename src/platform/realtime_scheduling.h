#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zantoro {

// The desktop's way to give an unprivileged program's audio thread realtime scheduling: the RealtimeKit
// service on the system bus. It makes a thread SCHED_RR at a priority it caps, and only for a process
// whose RLIMIT_RTTIME is set no higher than its own limit (a runaway realtime thread is then stopped by
// the kernel). Where the service refuses realtime it may still grant a high (negative) nice value. Where
// there is no bus or no service, nothing changes.

inline constexpr const char* kRealtimeKitService = "org.freedesktop.RealtimeKit1";
inline constexpr const char* kRealtimeKitPath = "/org/freedesktop/RealtimeKit1";
// The realtime priority the audio thread asks for (capped by the service): at the sound server's own
// (PulseAudio's default), above every thread at normal priority.
inline constexpr uint32_t kAudioThreadRealtimePriority = 5;
// The nice value asked for where realtime is refused: PulseAudio's for its own threads.
inline constexpr int32_t kAudioThreadHighPriorityNice = -11;

// A value of a bus message, in the types the service's methods and properties use.
using BusValue = std::variant<int32_t, uint32_t, int64_t, uint64_t, std::string>;

struct BusCall {
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::vector<BusValue> arguments;

    bool operator==(const BusCall&) const = default;
};

// A method's reply: its values (a property read gives the property's value, unwrapped), or the error's
// name when the call was refused or went unanswered.
struct BusReply {
    std::optional<std::string> error;
    std::vector<BusValue> values;
};

// A connection to the system bus. Calls block until the reply or the connection's limit.
class SystemBus {
public:
    virtual ~SystemBus() = default;
    virtual BusReply call(const BusCall& call) = 0;
};

// Connects to the system bus (libdbus); null where there is none. Each connection is private and closed
// when destroyed.
std::unique_ptr<SystemBus> connectSystemBus();

// The process's RLIMIT_RTTIME, behind a seam so that tests leave their own process's limit alone.
struct RealtimeTimeLimit {
    uint64_t soft = 0;  // microseconds; UINT64_MAX: none
    uint64_t hard = 0;
    bool operator==(const RealtimeTimeLimit&) const = default;
};
class ProcessLimits {
public:
    virtual ~ProcessLimits() = default;
    virtual std::optional<RealtimeTimeLimit> realtimeTime() = 0;
    virtual bool setRealtimeTime(const RealtimeTimeLimit& limit) = 0;
};
ProcessLimits& systemProcessLimits();

enum class RealtimeOutcome {
    noService,     // no bus, or nothing answers for the service: scheduling is as it was
    realtime,      // the thread runs SCHED_RR
    highPriority,  // realtime refused; the thread runs at a negative nice value
    refused,       // both refused: scheduling is as it was
};
const char* realtimeOutcomeName(RealtimeOutcome outcome);

// Asks the service to make thread `thread` (of this process) realtime, else high priority, first setting
// RLIMIT_RTTIME within the service's limit. Blocks for the bus's round trips: never call it from an audio
// callback.
RealtimeOutcome requestRealtimeScheduling(SystemBus& bus, ProcessLimits& limits, pid_t thread);

// One helper thread that makes the audio threads realtime as they appear. An audio thread announces
// itself from its callback (announce() neither blocks, allocates nor calls into the bus); the helper then
// asks the service for it, once per thread. Started from an ordinary thread.
class RealtimeSchedulingRequests {
public:
    using BusFactory = std::function<std::unique_ptr<SystemBus>()>;
    using Outcome = std::function<void(pid_t thread, RealtimeOutcome outcome)>;

    RealtimeSchedulingRequests(BusFactory bus, ProcessLimits& limits, Outcome outcome = {});
    ~RealtimeSchedulingRequests();
    RealtimeSchedulingRequests(const RealtimeSchedulingRequests&) = delete;
    RealtimeSchedulingRequests& operator=(const RealtimeSchedulingRequests&) = delete;

    // From the audio thread: lock-free; a thread announced twice is asked for once.
    void announce(pid_t thread) noexcept;

    // The process's: the real system bus, the real limits. Made (and its helper started) on first use.
    static RealtimeSchedulingRequests& shared();

private:
    static constexpr size_t kSlots = 32;
    void serve();

    BusFactory bus_;
    ProcessLimits& limits_;
    Outcome outcome_;
    std::atomic<pid_t> slots_[kSlots] = {};
    std::atomic<bool> stopping_{false};
    std::counting_semaphore<> wake_{0};
    std::vector<pid_t> asked_;  // helper thread only
    std::thread thread_;
};

// Audio threads ask for realtime scheduling from now on (AudioOutputDevice::prepareRenderThread announces
// each on its first block). Output devices call it when they start, from the owner thread.
void enableRealtimeAudioThreads();
// The outcome for the most recent audio thread (none until one was asked for); for benchmarks.
std::optional<RealtimeOutcome> lastAudioThreadRealtimeOutcome();
// From the audio thread's first block: announces it when enableRealtimeAudioThreads() was called.
void announceAudioThread() noexcept;

// The calling thread's id; for the audio thread's first block.
pid_t currentThreadId() noexcept;

}  // namespace zantoro
