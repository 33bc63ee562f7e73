#include <gtest/gtest.h>

#include "runtime/testing/runtime_harness.h"
#include "studio/render/master_render_requests.h"

namespace zantoro {
namespace {

MasterRenderRequest requestFor(const Uuid& track, RenderPriority priority,
                               DynamicsStyle version = DynamicsStyle::moreDynamic) {
    MasteringOptions options = MasteringOptions::defaultOptions();
    options.dynamics = version;
    return MasterRenderRequest{track, version, options, priority};
}

TEST(MasterRenderTickets, ANewRenderReplacesOnlyTheOneItStandsFor) {
    const Uuid a = Uuid::random();
    const Uuid b = Uuid::random();
    MasterRenderTickets tickets;
    const auto foregroundA = tickets.begin(requestFor(a, RenderPriority::foreground));
    const auto foregroundB = tickets.begin(requestFor(b, RenderPriority::foreground));
    const auto exportA = tickets.begin(requestFor(a, RenderPriority::exportPass));
    const auto backgroundA = tickets.begin(requestFor(a, RenderPriority::background, DynamicsStyle::neutral));
    // A track's second foreground render replaces its first; another track's and other kinds stay.
    const auto againA = tickets.begin(requestFor(a, RenderPriority::foreground));
    EXPECT_FALSE(tickets.isCurrent(foregroundA));
    EXPECT_TRUE(tickets.isCurrent(foregroundB));
    EXPECT_TRUE(tickets.isCurrent(exportA));
    EXPECT_TRUE(tickets.isCurrent(againA));
    EXPECT_EQ(tickets.ticketOf(a, RenderPriority::foreground), againA);
    // There is one background render at a time, whatever its track.
    const auto backgroundB = tickets.begin(requestFor(b, RenderPriority::background));
    EXPECT_FALSE(tickets.isCurrent(backgroundA));
    EXPECT_TRUE(tickets.isCurrent(backgroundB));
    EXPECT_EQ(tickets.request(backgroundB)->trackID, b);
    EXPECT_FALSE(tickets.end(backgroundA));  // ended already: nothing happens
}

TEST(MasterRenderTickets, TheQueueGoesOnWhenTheLastForegroundRenderEndsHoweverItEnds) {
    const Uuid a = Uuid::random();
    MasterRenderTickets tickets;
    int resumed = 0;
    tickets.setEndedHandler([&] { ++resumed; });
    const auto background = tickets.begin(requestFor(a, RenderPriority::background));
    const auto foreground = tickets.begin(requestFor(a, RenderPriority::foreground));
    const auto pass = tickets.begin(requestFor(a, RenderPriority::exportPass));
    EXPECT_TRUE(tickets.hasForegroundWork());
    EXPECT_TRUE(tickets.end(foreground));
    EXPECT_EQ(resumed, 0);  // the export's pass still runs
    EXPECT_TRUE(tickets.end(pass));
    EXPECT_EQ(resumed, 1);
    EXPECT_FALSE(tickets.hasForegroundWork());
    EXPECT_TRUE(tickets.end(background));
    EXPECT_EQ(resumed, 1);  // a background render never held the queue back
    tickets.begin(requestFor(a, RenderPriority::exportPass));
    tickets.endAll(RenderPriority::exportPass);
    EXPECT_EQ(resumed, 2);
}

TEST(RenderProgressRoute, ReportsReachTheMainThreadOnlyWhileTheirRenderIsCurrent) {
    RuntimeHarness harness;
    LifetimeGuard guard;
    MasterRenderTickets tickets;
    const auto ticket = tickets.begin(requestFor(Uuid::random(), RenderPriority::foreground));
    std::vector<double> applied;
    auto progress =
        routeRenderProgress(harness.runtime().executor, guard.lifetime(), tickets, ticket,
                            [&](int, const std::string&, double fraction) { applied.push_back(fraction); });
    progress(2, "Analysing", 0.2);
    EXPECT_TRUE(applied.empty());  // posted, not applied on the engine's thread
    harness.runUntilIdle();
    EXPECT_EQ(applied, std::vector<double>{0.2});
    progress(3, "Mastering", 0.6);
    tickets.end(ticket);  // the render ended before its last report arrived
    harness.runUntilIdle();
    EXPECT_EQ(applied, std::vector<double>{0.2});
}

}  // namespace
}  // namespace zantoro
