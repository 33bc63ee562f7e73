/*
 * Checks how a thread gets realtime scheduling from the RealtimeKit bus service, with fakes in
 * place of the bus and the process limits. The table-driven cases call the request function
 * directly and compare the outcome, the bus methods called and the limit set. The last test drives
 * the helper object, which takes announced thread ids, opens its own bus connection and reports
 * outcomes through a callback. Since that work happens on another thread, the fake bus and the
 * outcome list are guarded by mutexes.
 */
#include "platform/realtime_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace zantoro {
namespace {

// The largest value stands for an unlimited time, so every real cap compares below it.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

// The service as the bus shows it: properties answered from a table, methods granted or refused by name.
// Records every call.
class FakeRealtimeKit final : public SystemBus {
public:
    // The alternatives held here matter as much as the numbers, because the values are handed out
    // exactly as stored. Change the table before another thread can call the bus, as writes to it
    // take no lock.
    std::map<std::string, BusValue> properties{{"MaxRealtimePriority", int32_t{20}},
                                               {"MinNiceLevel", int32_t{-15}},
                                               {"RTTimeUSecMax", int64_t{200000}}};
    std::set<std::string> refused;
    bool absent = false;  // nothing owns the service's name

    // Every call is recorded first, so attempts that end in an error are visible too. An absent
    // service fails everything, property reads included.
    BusReply call(const BusCall& call) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        if (absent) return BusReply{"org.freedesktop.DBus.Error.ServiceUnknown", {}};
        if (call.member == "Get") {
            // A property read carries the interface name first and the property name second.
            const auto& name = std::get<std::string>(call.arguments.at(1));
            const auto found = properties.find(name);
            if (found == properties.end()) return BusReply{"org.freedesktop.DBus.Error.InvalidArgs", {}};
            return BusReply{std::nullopt, {found->second}};
        }
        // Reads have already returned by this point, so the refused set affects only the other
        // methods.
        if (refused.count(call.member)) return BusReply{"org.freedesktop.DBus.Error.AccessDenied", {}};
        return BusReply{};
    }

    // Returns a copy made under the lock, so the caller can walk it while the helper goes on
    // calling.
    std::vector<BusCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The calls other than property reads.
    std::vector<BusCall> methodCalls() const {
        // The lock is taken inside calls(); taking it here as well would deadlock, as the mutex is
        // not recursive.
        std::vector<BusCall> result;
        for (const BusCall& c : calls())
            if (c.member != "Get") result.push_back(c);
        return result;
    }

private:
    mutable std::mutex mutex_;
    std::vector<BusCall> calls_;
};

class FakeLimits final : public ProcessLimits {
public:
    // The soft limit comes first and the hard limit second, both in microseconds.
    RealtimeTimeLimit limit{kNoLimit, kNoLimit};
    bool settable = true;
    std::vector<RealtimeTimeLimit> set;

    std::optional<RealtimeTimeLimit> realtimeTime() override { return limit; }
    // Only accepted changes are recorded, and an accepted one becomes the limit that later reads
    // return. With settable off, both the limit and the record stay as they were.
    bool setRealtimeTime(const RealtimeTimeLimit& wanted) override {
        if (!settable) return false;
        set.push_back(wanted);
        limit = wanted;
        return true;
    }
};

// Builds an expected call for comparison with the recorded ones. The argument types must match
// too: a priority is uint32_t, a nice level int32_t and a thread id uint64_t.
BusCall rtkit(std::string member, std::vector<BusValue> arguments) {
    return BusCall{"org.freedesktop.RealtimeKit1", "/org/freedesktop/RealtimeKit1",
                   "org.freedesktop.RealtimeKit1", std::move(member), std::move(arguments)};
}

// One row of the table: the state of the service and the process beforehand, then what the request
// must return and leave behind. The method calls are compared in order.
struct RequestCase {
    const char* name;
    std::map<std::string, BusValue> properties;  // replacing the defaults
    std::set<std::string> refused;
    RealtimeTimeLimit limitBefore;
    bool limitSettable;
    RealtimeOutcome outcome;
    std::vector<BusCall> methodCalls;
    // Empty means that the limit must not be set at all, not even to its old value.
    std::optional<RealtimeTimeLimit> limitSet;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class RealtimeRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(RealtimeRequest, AsksTheServiceWithinItsLimits) {
    const RequestCase& c = GetParam();
    FakeRealtimeKit bus;
    // Overlays the case's entries on the defaults, so a row names only the properties it changes.
    for (const auto& [name, value] : c.properties) bus.properties[name] = value;
    bus.refused = c.refused;
    FakeLimits limits;
    limits.limit = c.limitBefore;
    limits.settable = c.limitSettable;

    EXPECT_EQ(requestRealtimeScheduling(bus, limits, 4242), c.outcome);
    EXPECT_EQ(bus.methodCalls(), c.methodCalls);
    // Exactly one change is expected, so lowering the soft and hard limits in two steps would
    // fail.
    if (c.limitSet) {
        ASSERT_EQ(limits.set.size(), 1u);
        EXPECT_EQ(limits.set.front(), *c.limitSet);
    } else {
        EXPECT_TRUE(limits.set.empty());
    }
    // The properties are read from the service's own interface.
    for (const BusCall& call : bus.calls()) {
        if (call.member != "Get") continue;
        EXPECT_EQ(call.interface, "org.freedesktop.DBus.Properties");
        EXPECT_EQ(call.destination, "org.freedesktop.RealtimeKit1");
        EXPECT_EQ(std::get<std::string>(call.arguments.at(0)), "org.freedesktop.RealtimeKit1");
    }
}

// Equals the default RTTimeUSecMax of the fake service, which is where the expected cap comes
// from.
const RealtimeTimeLimit kCapped{200000, 200000};

// The priority asked for is the lower of 5 and the service's maximum, so a maximum of 3 gives 3.
// The nice level is the higher of -11 and the service's minimum, so -5 gives -5. Each limit is
// lowered on its own: 50000 with an unlimited hard limit becomes 50000 and 200000. A maximum
// priority of 0 skips the realtime call, yet the time limit is still set. Case names become test
// names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeRequest,
    ::testing::Values(
        RequestCase{"Granted",
                    {},
                    {},
                    {kNoLimit, kNoLimit},
                    true,
                    RealtimeOutcome::realtime,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{5}})},
                    kCapped},
        RequestCase{"PriorityCappedByTheService",
                    {{"MaxRealtimePriority", int32_t{3}}},
                    {},
                    {kNoLimit, kNoLimit},
                    true,
                    RealtimeOutcome::realtime,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{3}})},
                    kCapped},
        RequestCase{"LowerLimitKept",
                    {},
                    {},
                    {50000, 100000},
                    true,
                    RealtimeOutcome::realtime,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{5}})},
                    std::nullopt},
        RequestCase{"OnlyTheHardLimitTooHigh",
                    {},
                    {},
                    {50000, kNoLimit},
                    true,
                    RealtimeOutcome::realtime,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{5}})},
                    RealtimeTimeLimit{50000, 200000}},
        RequestCase{"RealtimeRefusedHighPriorityGranted",
                    {},
                    {"MakeThreadRealtime"},
                    {kNoLimit, kNoLimit},
                    true,
                    RealtimeOutcome::highPriority,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{5}}),
                     rtkit("MakeThreadHighPriority", {uint64_t{4242}, int32_t{-11}})},
                    kCapped},
        RequestCase{"NiceCappedByTheService",
                    {{"MinNiceLevel", int32_t{-5}}},
                    {"MakeThreadRealtime"},
                    {kNoLimit, kNoLimit},
                    true,
                    RealtimeOutcome::highPriority,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{5}}),
                     rtkit("MakeThreadHighPriority", {uint64_t{4242}, int32_t{-5}})},
                    kCapped},
        RequestCase{"BothRefused",
                    {},
                    {"MakeThreadRealtime", "MakeThreadHighPriority"},
                    {kNoLimit, kNoLimit},
                    true,
                    RealtimeOutcome::refused,
                    {rtkit("MakeThreadRealtime", {uint64_t{4242}, uint32_t{5}}),
                     rtkit("MakeThreadHighPriority", {uint64_t{4242}, int32_t{-11}})},
                    kCapped},
        // Without the limit the service would refuse realtime: only the nice value is asked for.
        RequestCase{"LimitCannotBeSet",
                    {},
                    {},
                    {kNoLimit, kNoLimit},
                    false,
                    RealtimeOutcome::highPriority,
                    {rtkit("MakeThreadHighPriority", {uint64_t{4242}, int32_t{-11}})},
                    std::nullopt},
        RequestCase{"ServiceGrantsNoRealtimePriority",
                    {{"MaxRealtimePriority", int32_t{0}}},
                    {},
                    {kNoLimit, kNoLimit},
                    true,
                    RealtimeOutcome::highPriority,
                    {rtkit("MakeThreadHighPriority", {uint64_t{4242}, int32_t{-11}})},
                    kCapped}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RealtimeRequest, NoServiceChangesNothing) {
    FakeRealtimeKit bus;
    bus.absent = true;
    FakeLimits limits;
    EXPECT_EQ(requestRealtimeScheduling(bus, limits, 4242), RealtimeOutcome::noService);
    EXPECT_TRUE(bus.methodCalls().empty());
    EXPECT_TRUE(limits.set.empty()) << "the process's limit stays as it was";
}

// The helper asks from its own thread, once per announced thread, and a refusal or a missing bus leaves
// the audio thread's scheduling as it was.
class Outcomes {
public:
    void add(pid_t thread, RealtimeOutcome outcome) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(thread, outcome);
        changed_.notify_all();
    }
    // Gives up after ten seconds and returns false, so a lost outcome fails the test instead of
    // hanging it. The predicate also covers outcomes that arrived before the wait began.
    bool waitForCount(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    }
    std::vector<std::pair<pid_t, RealtimeOutcome>> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<pid_t, RealtimeOutcome>> seen_;
};

struct Scheduling {
    int policy;
    int nice;
    bool operator==(const Scheduling&) const = default;
};
// On Linux both calls accept a thread id and then report on that single thread, not on the whole
// process.
Scheduling schedulingOf(pid_t thread) {
    return Scheduling{::sched_getscheduler(thread), ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread))};
}

TEST(RealtimeSchedulingRequests, AskOncePerThreadOffTheAnnouncingThread) {
    struct Case {
        const char* name;
        bool busPresent;
        RealtimeOutcome outcome;
    };
    for (const Case& c : {Case{"refused", true, RealtimeOutcome::refused},
                          Case{"no bus", false, RealtimeOutcome::noService}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh fake, so the call count checked at the end starts at zero.
        auto bus = std::make_shared<FakeRealtimeKit>();
        bus->refused = {"MakeThreadRealtime", "MakeThreadHighPriority"};
        // The fake is shared by every connection the helper makes.
        struct Connection final : SystemBus {
            // The helper owns each connection through a unique_ptr, while this shared pointer lets
            // the test read the fake's record independently of a connection's lifetime.
            std::shared_ptr<FakeRealtimeKit> fake;
            BusReply call(const BusCall& call) override { return fake->call(call); }
        };
        FakeLimits limits;
        // The callbacks below capture these locals by reference, so they are declared before the
        // helper and destroyed after it.
        Outcomes outcomes;
        std::set<std::thread::id> callingThreads;
        std::mutex callingMutex;
        RealtimeSchedulingRequests requests(
            [&]() -> std::unique_ptr<SystemBus> {
                {
                    std::lock_guard lock(callingMutex);
                    callingThreads.insert(std::this_thread::get_id());
                }
                // A null connection stands for a missing bus and must be reported as noService.
                if (!c.busPresent) return nullptr;
                auto connection = std::make_unique<Connection>();
                connection->fake = bus;
                return connection;
            },
            limits, [&](pid_t thread, RealtimeOutcome outcome) { outcomes.add(thread, outcome); });

        pid_t audioThread = 0;
        Scheduling before{}, after{};
        std::thread audio([&] {
            audioThread = currentThreadId();
            before = schedulingOf(audioThread);
            requests.announce(audioThread);
            requests.announce(audioThread);  // a second block of the same thread
            // Waiting inside the audio thread keeps it alive until the request is settled; once it
            // ended, its scheduling could no longer be read by id.
            ASSERT_TRUE(outcomes.waitForCount(1));
            after = schedulingOf(audioThread);
        });
        // Read before the join, because a joined std::thread reports only the empty id.
        const auto audioId = audio.get_id();
        audio.join();
        // A second thread is asked for too.
        std::thread([&] { requests.announce(currentThreadId()); }).join();
        ASSERT_TRUE(outcomes.waitForCount(2));

        const auto seen = outcomes.seen();
        ASSERT_EQ(seen.size(), 2u);
        // The order is fixed, since the second thread is announced only after the first one has
        // seen its outcome.
        EXPECT_EQ(seen[0], std::make_pair(audioThread, c.outcome));
        EXPECT_NE(seen[1].first, audioThread);
        EXPECT_EQ(after, before);
        EXPECT_EQ(callingThreads.count(audioId), 0u) << "the bus is never called from the audio thread";
        if (c.busPresent) {
            EXPECT_EQ(bus->methodCalls().size(), 4u) << "two methods for each of two threads";
        }
    }
}

}  // namespace
}  // namespace zantoro
