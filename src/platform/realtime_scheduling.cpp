/*
 * Gets realtime or high-priority scheduling for audio threads from RealtimeKit over D-Bus, while
 * the audio thread itself never waits for the bus. An audio thread calls announceAudioThread(),
 * which leaves its id in a slot and wakes the helper thread; serve() takes the id out, opens a
 * connection and runs requestRealtimeScheduling(), which reads the service's limits, fits
 * RLIMIT_RTTIME to them and makes the request. Nothing is announced until
 * enableRealtimeAudioThreads() has published the shared helper.
 */
#include "platform/realtime_scheduling.h"

#include <dbus/dbus.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace zantoro {

namespace {

constexpr const char* kRealtimeKitInterface = "org.freedesktop.RealtimeKit1";
// The service's limits are properties, read through the standard Properties interface; its methods
// are called on its own interface.
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
// The service answers within milliseconds; a helper thread waits, never the audio or the window.
constexpr int kCallLimitMilliseconds = 5000;

BusCall realtimeKitCall(std::string member, std::vector<BusValue> arguments) {
    return BusCall{kRealtimeKitService, kRealtimeKitPath, kRealtimeKitInterface, std::move(member),
                   std::move(arguments)};
}

// An error, an empty reply and a string value all give nullopt, so a caller can't tell a missing
// service from a missing property.
std::optional<int64_t> readIntegerProperty(SystemBus& bus, const char* name) {
    const BusReply reply = bus.call(BusCall{kRealtimeKitService,
                                            kRealtimeKitPath,
                                            kPropertiesInterface,
                                            "Get",
                                            {std::string(kRealtimeKitInterface), std::string(name)}});
    if (reply.error || reply.values.empty()) return std::nullopt;
    return std::visit(
        [](const auto& value) -> std::optional<int64_t> {
            using T = std::decay_t<decltype(value)>;
            // A uint64_t above INT64_MAX is clamped, since a plain cast would turn it negative:
            // UINT64_MAX becomes INT64_MAX and still counts as a large limit.
            if constexpr (std::is_same_v<T, std::string>)
                return std::nullopt;
            else if constexpr (std::is_same_v<T, uint64_t>)
                return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                           ? std::numeric_limits<int64_t>::max()
                           : static_cast<int64_t>(value);
            else
                return static_cast<int64_t>(value);
        },
        reply.values.front());
}

// Turns a BusCall into a libdbus message and the reply back into BusValues. It owns the connection
// it is given, which must be a private one because the destructor closes it.
class DBusSystemBus final : public SystemBus {
public:
    explicit DBusSystemBus(DBusConnection* connection) : connection_(connection) {}
    ~DBusSystemBus() override {
        // libdbus wants a private connection closed before its last reference is dropped, so these
        // two keep their order.
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }

    BusReply call(const BusCall& call) override {
        DBusMessage* message = dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
                                                            call.interface.c_str(), call.member.c_str());
        if (message == nullptr) return BusReply{"org.freedesktop.DBus.Error.NoMemory", {}};
        DBusMessageIter in;
        dbus_message_iter_init_append(message, &in);
        bool appended = true;
        for (const BusValue& argument : call.arguments) {
            // Once one append fails, the rest are skipped and the half-built message is dropped
            // below. The D-Bus type follows from the alternative the variant holds, so callers
            // must pass exactly the width a method expects: a uint64_t thread id goes out as
            // UINT64, an int32_t nice value as INT32.
            appended =
                appended && std::visit(
                                [&](const auto& value) -> bool {
                                    using T = std::decay_t<decltype(value)>;
                                    if constexpr (std::is_same_v<T, std::string>) {
                                        // For a string, libdbus takes the address of the char
                                        // pointer, so the pointer needs a variable of its own.
                                        const char* text = value.c_str();
                                        return dbus_message_iter_append_basic(&in, DBUS_TYPE_STRING, &text);
                                    } else {
                                        int type = DBUS_TYPE_INT32;
                                        if constexpr (std::is_same_v<T, uint32_t>) type = DBUS_TYPE_UINT32;
                                        if constexpr (std::is_same_v<T, int64_t>) type = DBUS_TYPE_INT64;
                                        if constexpr (std::is_same_v<T, uint64_t>) type = DBUS_TYPE_UINT64;
                                        return dbus_message_iter_append_basic(&in, type, &value);
                                    }
                                },
                                argument);
        }
        if (!appended) {
            dbus_message_unref(message);
            return BusReply{"org.freedesktop.DBus.Error.NoMemory", {}};
        }
        DBusError error;
        dbus_error_init(&error);
        // Blocks up to the call limit. libdbus turns an error reply into a null return with the
        // error set, so a refusal and a timeout both end in the branch below.
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(connection_, message, kCallLimitMilliseconds, &error);
        dbus_message_unref(message);
        BusReply result;
        if (reply == nullptr) {
            // The name is copied into the result before dbus_error_free() releases it.
            result.error = dbus_error_is_set(&error) && error.name != nullptr ? error.name : "unanswered";
            dbus_error_free(&error);
            return result;
        }
        DBusMessageIter out;
        // A reply without arguments makes the init return false; the result then has no error and
        // no values, which still counts as success.
        if (dbus_message_iter_init(reply, &out)) readValues(out, result.values);
        dbus_message_unref(reply);
        return result;
    }

private:
    // The reply's basic values in order, a variant's content in place of the variant.
    static void readValues(DBusMessageIter& iter, std::vector<BusValue>& values) {
        // The loop reads before it advances, so the iterator must already stand on a value. Values
        // of types not handled here are skipped, so a position in the result can differ from the
        // position in the reply.
        do {
            switch (dbus_message_iter_get_arg_type(&iter)) {
                case DBUS_TYPE_VARIANT: {
                    DBusMessageIter inner;
                    dbus_message_iter_recurse(&iter, &inner);
                    readValues(inner, values);
                    break;
                }
                case DBUS_TYPE_INT32: {
                    dbus_int32_t v = 0;
                    dbus_message_iter_get_basic(&iter, &v);
                    values.emplace_back(static_cast<int32_t>(v));
                    break;
                }
                case DBUS_TYPE_UINT32: {
                    dbus_uint32_t v = 0;
                    dbus_message_iter_get_basic(&iter, &v);
                    values.emplace_back(static_cast<uint32_t>(v));
                    break;
                }
                case DBUS_TYPE_INT64: {
                    dbus_int64_t v = 0;
                    dbus_message_iter_get_basic(&iter, &v);
                    values.emplace_back(static_cast<int64_t>(v));
                    break;
                }
                case DBUS_TYPE_UINT64: {
                    dbus_uint64_t v = 0;
                    dbus_message_iter_get_basic(&iter, &v);
                    values.emplace_back(static_cast<uint64_t>(v));
                    break;
                }
                case DBUS_TYPE_STRING: {
                    const char* v = nullptr;
                    dbus_message_iter_get_basic(&iter, &v);
                    values.emplace_back(std::string(v != nullptr ? v : ""));
                    break;
                }
                default:
                    break;
            }
        } while (dbus_message_iter_next(&iter));
    }

    DBusConnection* connection_;
};

// Reads and sets the limit with RLIM_INFINITY shown as UINT64_MAX, so that "no limit" compares as
// the largest value when a cap is applied with std::min.
class SystemProcessLimits final : public ProcessLimits {
public:
    std::optional<RealtimeTimeLimit> realtimeTime() override {
        rlimit limit{};
        if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return std::nullopt;
        return RealtimeTimeLimit{toMicroseconds(limit.rlim_cur), toMicroseconds(limit.rlim_max)};
    }
    // Lowering the hard limit is one-way for an unprivileged process: it can't raise it again
    // afterwards.
    bool setRealtimeTime(const RealtimeTimeLimit& wanted) override {
        const rlimit limit{fromMicroseconds(wanted.soft), fromMicroseconds(wanted.hard)};
        return ::setrlimit(RLIMIT_RTTIME, &limit) == 0;
    }

private:
    static uint64_t toMicroseconds(rlim_t value) {
        return value == RLIM_INFINITY ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(value);
    }
    static rlim_t fromMicroseconds(uint64_t value) {
        return value == std::numeric_limits<uint64_t>::max() ? RLIM_INFINITY : static_cast<rlim_t>(value);
    }
};

// Null until enableRealtimeAudioThreads() runs; audio threads that find null announce nothing.
std::atomic<RealtimeSchedulingRequests*> enabledRequests{nullptr};
// A RealtimeOutcome as an int, or -1 while no request has finished; the enumerators start at 0, so
// the two can't be confused.
std::atomic<int> lastOutcome{-1};

}  // namespace

std::unique_ptr<SystemBus> connectSystemBus() {
    DBusError error;
    dbus_error_init(&error);
    // A private connection, because DBusSystemBus closes it and a shared one must not be closed by
    // its users.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    dbus_error_free(&error);
    if (connection == nullptr) return nullptr;
    // A bus that goes away must not end the studio (libdbus's default for bus connections).
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return std::make_unique<DBusSystemBus>(connection);
}

ProcessLimits& systemProcessLimits() {
    static SystemProcessLimits limits;
    return limits;
}

const char* realtimeOutcomeName(RealtimeOutcome outcome) {
    switch (outcome) {
        case RealtimeOutcome::noService:
            return "no realtime service";
        case RealtimeOutcome::realtime:
            return "realtime";
        case RealtimeOutcome::highPriority:
            return "high priority";
        case RealtimeOutcome::refused:
            return "refused";
    }
    return "";
}

// Reading the maximum priority doubles as the test for the service: without it the process's
// limits stay untouched. Realtime is tried first and needs the time limit in place; the nice value
// is the fallback both when realtime is refused and when the limit couldn't be set.
RealtimeOutcome requestRealtimeScheduling(SystemBus& bus, ProcessLimits& limits, pid_t thread) {
    const auto maxPriority = readIntegerProperty(bus, "MaxRealtimePriority");
    if (!maxPriority) return RealtimeOutcome::noService;
    const auto minNice = readIntegerProperty(bus, "MinNiceLevel");
    const auto maxTime = readIntegerProperty(bus, "RTTimeUSecMax");
    const auto threadId = static_cast<uint64_t>(thread);

    // The service grants realtime only to a process whose realtime time limit is within its own; a limit
    // already lower is kept.
    bool limited = false;
    if (maxTime && *maxTime > 0) {
        if (const auto current = limits.realtimeTime()) {
            const auto cap = static_cast<uint64_t>(*maxTime);
            // Soft and hard are capped separately, which keeps soft at or below hard. With a cap
            // of 200000, soft 100000 and no hard limit become 100000 and 200000.
            const RealtimeTimeLimit wanted{std::min(current->soft, cap), std::min(current->hard, cap)};
            // When both are within the cap already, setting them is skipped and the condition
            // counts as met.
            limited = wanted == *current || limits.setRealtimeTime(wanted);
        }
    }
    if (limited && *maxPriority >= 1) {
        // With 5 wanted, a service maximum of 20 gives 5 and a maximum of 3 gives 3. The check for
        // at least 1 above keeps the cast from meeting a negative number.
        const auto priority =
            static_cast<uint32_t>(std::min<int64_t>(kAudioThreadRealtimePriority, *maxPriority));
        if (!bus.call(realtimeKitCall("MakeThreadRealtime", {threadId, priority})).error)
            return RealtimeOutcome::realtime;
    }
    // The larger nice value is the weaker request, so max() stays within the service's floor: -15
    // gives -11, -5 gives -5. An unreadable floor counts as 0, and then no request is made.
    const auto nice =
        static_cast<int32_t>(std::max<int64_t>(kAudioThreadHighPriorityNice, minNice.value_or(0)));
    if (nice < 0 && !bus.call(realtimeKitCall("MakeThreadHighPriority", {threadId, nice})).error)
        return RealtimeOutcome::highPriority;
    return RealtimeOutcome::refused;
}

RealtimeSchedulingRequests::RealtimeSchedulingRequests(BusFactory bus, ProcessLimits& limits, Outcome outcome)
    : bus_(std::move(bus)), limits_(limits), outcome_(std::move(outcome)) {
    // Started in the body, when the other members are initialized, because serve() uses them at
    // once.
    thread_ = std::thread([this] { serve(); });
}

RealtimeSchedulingRequests::~RealtimeSchedulingRequests() {
    // Set before the release, so the helper sees it on waking. The join waits for a pass over the
    // slots already under way, bus calls included.
    stopping_ = true;
    wake_.release();
    thread_.join();
}

// A slot holding 0 is free, which is why ids of 0 or less are turned away. The same thread can
// still land in two slots if an earlier one is freed in between; serve() drops the second through
// asked_.
void RealtimeSchedulingRequests::announce(pid_t thread) noexcept {
    if (thread <= 0) return;
    for (auto& slot : slots_) {
        // Reset for each slot, because a failed exchange overwrites it with the slot's value.
        pid_t expected = 0;
        if (slot.load(std::memory_order_relaxed) == thread) return;
        // The exchange lets one thread win a free slot; a thread that loses the race goes on to
        // the next.
        if (slot.compare_exchange_strong(expected, thread)) {
            wake_.release();
            return;
        }
    }
    // Every slot taken: the helper is still asking for others; this thread plays at its priority.
}

void RealtimeSchedulingRequests::serve() {
    ::pthread_setname_np(::pthread_self(), "zantoro-rtkit");
    for (;;) {
        // Each filled slot releases once, but one pass empties all the slots it finds filled, so a
        // later wake-up may find nothing to do.
        wake_.acquire();
        if (stopping_) return;
        for (auto& slot : slots_) {
            // Takes the id and frees the slot in one step, so an announcement arriving meanwhile
            // isn't overwritten.
            const pid_t thread = slot.exchange(0);
            if (thread == 0 || std::find(asked_.begin(), asked_.end(), thread) != asked_.end()) continue;
            // Recorded before asking, so a thread whose request fails isn't asked for again.
            asked_.push_back(thread);
            // Each thread gets a fresh connection, closed at the end of this round. An empty
            // factory or a failed connection is reported as noService.
            std::unique_ptr<SystemBus> bus = bus_ ? bus_() : nullptr;
            const RealtimeOutcome outcome =
                bus ? requestRealtimeScheduling(*bus, limits_, thread) : RealtimeOutcome::noService;
            if (outcome_) outcome_(thread, outcome);
        }
    }
}

RealtimeSchedulingRequests& RealtimeSchedulingRequests::shared() {
    // Never destroyed: its helper waits for work until the process ends.
    static auto* const requests = new RealtimeSchedulingRequests(
        connectSystemBus, systemProcessLimits(),
        [](pid_t, RealtimeOutcome outcome) { lastOutcome.store(static_cast<int>(outcome)); });
    return *requests;
}

void enableRealtimeAudioThreads() {
    // Two callers racing here store the same pointer, so the check needs no lock.
    if (enabledRequests.load() == nullptr) enabledRequests.store(&RealtimeSchedulingRequests::shared());
}

std::optional<RealtimeOutcome> lastAudioThreadRealtimeOutcome() {
    const int outcome = lastOutcome.load();
    if (outcome < 0) return std::nullopt;
    return static_cast<RealtimeOutcome>(outcome);
}

pid_t currentThreadId() noexcept {
    // The kernel's thread id, which the service works with, not the pthread_t handle.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

void announceAudioThread() noexcept {
    thread_local bool announced = false;
    if (announced) return;
    RealtimeSchedulingRequests* requests = enabledRequests.load(std::memory_order_acquire);
    if (requests == nullptr) return;
    // Set only once the helper exists, so a thread that came here earlier tries again on its next
    // call. After that, a call costs one thread-local read.
    announced = true;
    requests->announce(currentThreadId());
}

}  // namespace zantoro
