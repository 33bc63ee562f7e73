/*
 * Covers the observable Published value and the flags, tokens and guards that go with it.
 * Will-change observers read the old value, while the did-set and did-change kinds read the new
 * one, and did-set observers also receive the old value as an argument. Most checks append to a
 * log and compare it whole, so a missing, extra or misplaced notification fails the test. Several
 * tests let observers assign or unsubscribe in the middle of a notification.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/cancellation.h"
#include "runtime/published.h"

namespace zantoro {
namespace {

TEST(Published, EveryAssignmentNotifiesAlsoAnEqualValueAndInitialValuesNotifyNobody) {
    Published<int> value(1);
    std::vector<std::string> log;
    value.observeWillChange([&] { log.push_back("will " + std::to_string(*value)); });
    value.observeDidSet(
        [&](const int& old) { log.push_back(std::to_string(old) + "->" + std::to_string(*value)); });
    // Replaces 1 by 5 silently: the first log entry already reads "will 5" and comes from the
    // assignment below.
    value.setInitial(5);
    value = 5;
    value.set(7);
    value.mutate([](int& v) { v += 1; });
    EXPECT_EQ(log, (std::vector<std::string>{"will 5", "5->5", "will 5", "5->7", "will 7", "7->8"}));
}

TEST(Published, ObserversMayAssignAgainAndUnsubscribeWhileTheyRun) {
    Published<std::optional<int>> selection;
    std::vector<std::string> log;
    Published<int>::ObserverID second = 0;
    selection.observeDidSet([&](const std::optional<int>& old) {
        log.push_back("first " + std::to_string(old.value_or(-1)));
        // second is removed before its turn in the running round, so it must be skipped there as
        // well as in the nested round.
        selection.removeObserver(second);
        if (*selection == 1) selection = 2;  // nested assignment runs its observers at once
    });
    second = selection.observeDidSet([&](const std::optional<int>&) { log.push_back("second"); });
    // Trace: the empty old value is logged as -1, the observer assigns 2, and the nested round
    // logs old value 1 before this assignment returns. The value is then 2, so the recursion ends.
    selection = 1;
    EXPECT_EQ(log, (std::vector<std::string>{"first -1", "first 1"}));
    EXPECT_EQ(*selection, 2);
}

// Counts its copies, so a test sees whether mutate() kept an old value.
struct CopyCounted {
    int value = 0;
    int* copies = nullptr;
    CopyCounted(int v, int* counter) : value(v), copies(counter) {}
    CopyCounted(const CopyCounted& other) : value(other.value), copies(other.copies) { ++*copies; }
    CopyCounted& operator=(const CopyCounted& other) {
        value = other.value;
        copies = other.copies;
        ++*copies;
        return *this;
    }
    // Moves leave the counter alone, so handing the initial value over by move does not show up as
    // a copy.
    CopyCounted(CopyCounted&&) = default;
    CopyCounted& operator=(CopyCounted&&) = default;
};

TEST(Published, MutateCopiesTheOldValueOnlyForObserversThatTakeIt) {
    int copies = 0;
    Published<CopyCounted> library(CopyCounted(1, &copies));
    std::vector<std::string> log;
    library.observeWillChange([&] { log.push_back("will " + std::to_string(library->value)); });
    library.observeDidChange([&] { log.push_back("changed " + std::to_string(library->value)); });
    // Neither observer so far takes the old value, so the change is made without a copy.
    library.mutate([](CopyCounted& v) { v.value = 2; });
    EXPECT_EQ(copies, 0);

    // An observer that takes the old value is given the value as it was before this change, after the
    // observers added before it, and from then on mutate() keeps that copy.
    const auto withOld = library.observeDidSet([&](const CopyCounted& old) {
        log.push_back(std::to_string(old.value) + "->" + std::to_string(library->value));
    });
    library.observeDidChange([&] { log.push_back("last " + std::to_string(library->value)); });
    library.mutate([](CopyCounted& v) { v.value = 3; });
    EXPECT_EQ(copies, 1);
    // With the last observer that takes the old value gone, mutate() stops copying again and the
    // count stays at 1.
    library.removeObserver(withOld);
    library.mutate([](CopyCounted& v) { v.value = 4; });
    EXPECT_EQ(copies, 1);
    // The second round, "changed 3", "2->3", "last 3", shows that both kinds of did-observer share
    // one order, that of their registration.
    EXPECT_EQ(log, (std::vector<std::string>{"will 1", "changed 2", "will 2", "changed 3", "2->3", "last 3",
                                             "will 3", "changed 4", "last 4"}));
}

TEST(Published, DidChangeObserversMayUnsubscribeAndAssignWhileTheyRun) {
    Published<int> value(0);
    std::vector<std::string> log;
    Published<int>::ObserverID second = 0;
    value.observeDidChange([&] {
        log.push_back("first " + std::to_string(*value));
        value.removeObserver(second);
        if (*value == 1) value.mutate([](int& v) { v = 2; });
    });
    second = value.observeDidChange([&] { log.push_back("second"); });
    // The first observer logs 1, removes second and mutates to 2. The nested round logs 2 and
    // changes nothing more, so second is not heard in either round.
    value = 1;
    EXPECT_EQ(log, (std::vector<std::string>{"first 1", "first 2"}));
}

TEST(SuppressFlag, RaisedOnlyWithinTheStatementAndLoweredWhenItThrows) {
    SuppressFlag suppress;
    Published<int> options(0);
    std::vector<bool> seen;
    options.observeDidSet([&](const int&) {
        seen.push_back(suppress.isRaised());
        // The flag is recorded before the throw, so seen also holds an entry for 99.
        if (*options == 99) throw std::runtime_error("observer failed");
    });
    options = 1;
    {
        auto raised = suppress.raise();
        options = 2;
        { auto nested = suppress.raise(); }
        // The nested raise has ended, but its end must not lower the flag while the outer one is
        // still in scope.
        EXPECT_TRUE(suppress);
    }
    options = 3;
    try {
        // Unwinding destroys this object before the handler is entered, which is what lowers the
        // flag after the throw.
        auto raised = suppress.raise();
        options = 99;
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(suppress);
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false, true}));
}

TEST(Cancellation, TokensSeeTheSourceAndTheProbeAdaptsToTheRenderers) {
    CancellationSource source;
    const CancellationToken token = source.token();
    // Taken before the cancellation, yet it reports it later: the probe looks at shared state and
    // not at a snapshot.
    const std::function<bool()> probe = token.probe();
    int called = 0;
    CancellationRegistration registration(token, [&] { ++called; });
    EXPECT_FALSE(token.isCancelled());
    EXPECT_FALSE(probe());
    EXPECT_NO_THROW(token.throwIfCancelled());
    source.cancel();
    // A repeated cancel must not run the registered callback again; called stays at 1.
    source.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_TRUE(probe());
    EXPECT_THROW(token.throwIfCancelled(), CancellationError);
    EXPECT_EQ(called, 1);
    CancellationRegistration late(token, [&] { ++called; });  // already cancelled: runs at once
    EXPECT_EQ(called, 2);
    // A token without a source can never become cancelled, which canBeCancelled() lets callers
    // find out.
    EXPECT_FALSE(CancellationToken().isCancelled());
    EXPECT_FALSE(CancellationToken().canBeCancelled());
}

TEST(LifetimeGuard, WrappedCallbacksDoNothingOnceTheOwnerIsGone) {
    int calls = 0;
    std::function<void(double)> handler;
    Lifetime life;
    {
        LifetimeGuard guard;
        handler = guard.wrap([&](double seconds) { calls += static_cast<int>(seconds); });
        life = guard.lifetime();
        handler(2.0);
        EXPECT_TRUE(life.isAlive());
    }
    // The guard is gone, so the 5 is not added and calls keeps the 2 from the first call.
    handler(5.0);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(life.isAlive());

    LifetimeGuard guard;
    auto callback = guard.wrap([&] { ++calls; });
    // Ends the callbacks early, while the guard itself still exists; a lifetime taken afterwards
    // is dead too.
    guard.invalidate();
    callback();
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(guard.lifetime().isAlive());
}

}  // namespace
}  // namespace zantoro
