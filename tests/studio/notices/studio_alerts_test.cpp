// The banner and the alerts on a store, no view model: how long a banner stays, which alert the user sees
// when several arrive, and the one alert the restore leaves.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/testing/runtime_harness.h"
#include "studio/notices/studio_alerts.h"
#include "studio/store/studio_store.h"

namespace zantoro::test {
namespace {

using namespace std::chrono_literals;

UserFacingError alertNamed(const std::string& name) {
    return UserFacingError{Uuid::random(), name, name + " happened"};
}

class StudioAlertsTest : public ::testing::Test {
protected:
    StudioAlertsTest() {
        // Keys stand for their texts; a substitution shows as the key followed by its value.
        alerts = std::make_unique<StudioAlerts>(StudioAlerts::Dependencies{
            store, harness.runtime().scheduler, [](std::string_view key) { return std::string(key); }});
    }
    ~StudioAlertsTest() override {
        alerts.reset();
        harness.discardAll();
    }

    std::string current() const {
        return store.presentedError.get() ? store.presentedError.get()->title : "-";
    }
    // The user closes the alert on screen (the views clear the store's alert).
    void dismiss() { store.presentedError = std::nullopt; }

    RuntimeHarness harness;
    StudioStore store;
    std::unique_ptr<StudioAlerts> alerts;
};

TEST_F(StudioAlertsTest, BannerLivesItsTimeAndANewerOneRestartsIt) {
    alerts->showBanner(BannerMessage{Uuid::random(), "first", "checkmark"});
    harness.advance(1s);
    const BannerMessage second{Uuid::random(), "second", "checkmark"};
    alerts->showBanner(second);
    harness.advance(StudioAlerts::kBannerLifetime - 1ms);  // the first banner's timer ended long ago
    EXPECT_EQ(store.banner.get(), second);
    harness.advance(1ms);
    EXPECT_FALSE(store.banner.get());

    // Dismissed by hand, then a new banner: it lives its whole time.
    alerts->showBanner(BannerMessage{Uuid::random(), "third", "checkmark"});
    alerts->dismissBanner();
    EXPECT_FALSE(store.banner.get());
    const BannerMessage fourth{Uuid::random(), "fourth", "checkmark"};
    harness.advance(1s);
    alerts->showBanner(fourth);
    harness.advance(StudioAlerts::kBannerLifetime - 1ms);
    EXPECT_EQ(store.banner.get(), fourth);
}

// Each step presents an alert ("!" prefix: one that must be seen; "!!": one that replaces the shown alert;
// "+": one that waits its turn) or dismisses the shown one ("x"); the table gives what the user sees after
// each step.
struct AlertOrder {
    const char* name;
    std::vector<std::string> steps;
    std::vector<std::string> seen;
};

std::ostream& operator<<(std::ostream& out, const AlertOrder& order) {
    return out << order.name;
}

class StudioAlertOrders : public StudioAlertsTest, public ::testing::WithParamInterface<AlertOrder> {};

TEST_P(StudioAlertOrders, TheAlertThatMustBeSeenComesFirstAndNothingIsLost) {
    std::vector<std::string> seen;
    for (const std::string& step : GetParam().steps) {
        if (step == "x") {
            dismiss();
        } else if (step.rfind("!!", 0) == 0) {
            alerts->presentAlertThatMustBeSeen(alertNamed(step.substr(2)), true);
        } else if (step.rfind("!", 0) == 0) {
            alerts->presentAlertThatMustBeSeen(alertNamed(step.substr(1)));
        } else if (step.rfind("+", 0) == 0) {
            alerts->presentInTurn(alertNamed(step.substr(1)));
        } else {
            alerts->present(alertNamed(step));
        }
        seen.push_back(current());
    }
    EXPECT_EQ(seen, GetParam().seen);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, StudioAlertOrders,
    ::testing::Values(
        // An ordinary alert replaces an ordinary one: nothing waits.
        AlertOrder{"OrdinaryReplacesOrdinary", {"a", "b", "x"}, {"a", "b", "-"}},
        // A save failure is shown; a later alert waits for its dismissal.
        AlertOrder{
            "LaterAlertWaitsBehindOneThatMustBeSeen", {"!save", "b", "x", "x"}, {"save", "save", "b", "-"}},
        // An alert on screen when a save fails: the failure comes first, the alert follows.
        AlertOrder{"ShownAlertFollowsOneThatMustBeSeen", {"a", "!save", "x", "x"}, {"a", "save", "a", "-"}},
        // Several wait: they follow in the order they came.
        AlertOrder{"WaitingAlertsFollowInOrder",
                   {"!save", "b", "c", "x", "x", "x"},
                   {"save", "save", "save", "b", "c", "-"}},
        // The failure told again with the song it lost replaces the first telling, which never returns.
        AlertOrder{"ReplacingAlertDropsTheShownOne", {"!save", "!!lost", "x"}, {"save", "lost", "-"}},
        // The user dismissed the failure before the next alert came: it is shown at once.
        AlertOrder{"DismissedBeforeTheNextOne", {"!save", "x", "b", "x"}, {"save", "-", "b", "-"}},
        // Two that must be seen: the newer shows, the older follows.
        AlertOrder{"TwoThatMustBeSeen", {"!one", "!two", "x", "x"}, {"one", "two", "one", "-"}},
        // Told together at launch: read in the order they were told, each after the last is dismissed.
        AlertOrder{"InTurnFollowInOrder", {"+one", "+two", "x", "x"}, {"one", "one", "two", "-"}},
        // An alert in turn waits behind the one on screen, even when a newer ordinary one replaces that.
        AlertOrder{"InTurnWaitsBehindWhatIsShown",
                   {"a", "+one", "b", "x", "x", "x"},
                   {"a", "a", "b", "one", "-", "-"}},
        // A save failure that comes meanwhile is shown at once; the alerts in turn follow in order.
        AlertOrder{"SaveFailureBeforeWaitingInTurn",
                   {"+one", "+two", "!save", "x", "x", "x", "x"},
                   {"one", "one", "save", "one", "two", "-", "-"}}),
    [](const ::testing::TestParamInfo<AlertOrder>& info) { return std::string(info.param.name); });

TEST_F(StudioAlertsTest, RestoreProblemsAreEachTold) {
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> setAside;
        bool fromBackup;
        size_t unreadableSongs;
        std::optional<std::filesystem::path> unlistableFolder;
        std::optional<std::string> message;  // none: no alert
        std::optional<std::string> next;     // the alert that follows once the first is dismissed
    };
    const std::vector<Case> cases = {
        {"nothing wrong", {}, false, 0, std::nullopt, std::nullopt, std::nullopt},
        {"started empty",
         {"/l/library.json.bad"},
         false,
         0,
         std::nullopt,
         "alert.libraryUnreadable.startedEmpty",
         std::nullopt},
        {"backup loaded",
         {"/l/a.bad", "/l/b.bad"},
         true,
         0,
         std::nullopt,
         "alert.libraryUnreadable.backupLoaded",
         std::nullopt},
        {"songs kept", {}, false, 3, std::nullopt, "alert.libraryUnreadable.songsKept", std::nullopt},
        {"both",
         {"/l/a.bad"},
         true,
         2,
         std::nullopt,
         "alert.libraryUnreadable.backupLoaded alert.libraryUnreadable.songsKept",
         std::nullopt},
        // The folder that could not be listed is told too, once the manifest's alert is dismissed.
        {"audio folder",
         {"/l/a.bad"},
         false,
         0,
         "/l/Audio",
         "alert.libraryUnreadable.startedEmpty",
         "alert.libraryUnreadable.audioFolder"},
        {"only the audio folder",
         {},
         false,
         0,
         "/l/Audio",
         "alert.libraryUnreadable.audioFolder",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store.presentedError = std::nullopt;
        alerts->tellUserAboutRestoreProblems(c.setAside, c.fromBackup, c.unreadableSongs, c.unlistableFolder);
        if (!c.message) {
            EXPECT_FALSE(store.presentedError.get());
            continue;
        }
        ASSERT_TRUE(store.presentedError.get());
        EXPECT_EQ(store.presentedError.get()->title, "error.libraryUnreadable.title");
        EXPECT_EQ(store.presentedError.get()->message, *c.message);
        dismiss();
        EXPECT_EQ(store.presentedError.get() ? store.presentedError.get()->message : "-",
                  c.next.value_or("-"));
        dismiss();
    }
}

}  // namespace
}  // namespace zantoro::test
