#include <gtest/gtest.h>

#include "runtime/testing/runtime_harness.h"
#include "studio/library/master_versions.h"
#include "studio/render/master_render_requests.h"
#include "studio/support/studio_fixtures.h"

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

// --- One options rule ---

MasteringOptions optionsWith(double loudness, DynamicsStyle dynamics) {
    MasteringOptions options = MasteringOptions::defaultOptions();
    options.loudness = loudness;
    options.dynamics = dynamics;
    return options;
}

struct OptionsCase {
    std::string name;
    RenderPriority priority;
    bool selected;                         // the controls show this song
    std::optional<DynamicsStyle> version;  // a background version's
    bool ownVersionSettings;               // the song keeps its own settings of that version
    bool renderedVersion;                  // that version was rendered before
    double expectedLoudness;               // identifies the source the options came from
};

void PrintTo(const OptionsCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderOptionsRule : public ::testing::TestWithParam<OptionsCase> {};

// Sources told apart by their loudness: controls -9, the library entry -10, the version's own settings
// -12, the stored version's -13, the current master's -14; a version's defaults are the rest.
TEST_P(RenderOptionsRule, EveryPathTakesItsOptionsFromOneRule) {
    const OptionsCase& c = GetParam();
    const Uuid id = Uuid::random();
    RenderOptionSources sources;
    if (c.selected) sources.liveControls = optionsWith(-9, DynamicsStyle::neutral);
    sources.trackOptions = optionsWith(-10, DynamicsStyle::moreDynamic);
    if (c.ownVersionSettings)
        sources.versionOptions[DynamicsStyle::punchier] = optionsWith(-12, DynamicsStyle::punchier);
    if (c.renderedVersion)
        sources.lastRenderedVersionOptions[DynamicsStyle::punchier] =
            optionsWith(-13, DynamicsStyle::punchier);
    sources.lastRenderedOptions = optionsWith(-14, DynamicsStyle::denser);

    const MasterRenderRequest request = masterRenderRequest(id, c.priority, sources, c.version);
    EXPECT_EQ(request.trackID, id);
    EXPECT_EQ(request.priority, c.priority);
    EXPECT_DOUBLE_EQ(request.options.loudness, c.expectedLoudness);
    // The request renders the version its options name.
    EXPECT_EQ(request.version, request.options.dynamics);
    if (c.version) EXPECT_EQ(request.version, *c.version);
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderOptionsRule,
                         ::testing::Values(
                             // The song's master and an export's pass: what the user sees for the song.
                             OptionsCase{"ForegroundOfTheSelectedSongTakesTheControls",
                                         RenderPriority::foreground, true, std::nullopt, true, true, -9},
                             OptionsCase{"ForegroundOfAnotherSongTakesItsLibraryEntry",
                                         RenderPriority::foreground, false, std::nullopt, true, true, -10},
                             OptionsCase{"ExportOfTheSelectedSongTakesTheControls",
                                         RenderPriority::exportPass, true, std::nullopt, false, false, -9},
                             OptionsCase{"ExportOfAnotherSongTakesItsLibraryEntry",
                                         RenderPriority::exportPass, false, std::nullopt, false, false, -10},
                             // A background version: its own settings, else what it was rendered with, else
                             // its defaults; never the controls.
                             OptionsCase{"VersionTakesItsOwnSettingsFirst", RenderPriority::background, true,
                                         DynamicsStyle::punchier, true, true, -12},
                             OptionsCase{"VersionTakesWhatItWasRenderedWith", RenderPriority::background,
                                         true, DynamicsStyle::punchier, false, true, -13},
                             OptionsCase{"VersionOfTheCurrentMasterTakesItsRenderedOptions",
                                         RenderPriority::background, false, DynamicsStyle::denser, false,
                                         false, -14},
                             OptionsCase{"VersionWithNothingStoredTakesItsDefaults",
                                         RenderPriority::background, false, DynamicsStyle::punchier, false,
                                         false, masterVersionDefaults(DynamicsStyle::punchier).loudness}),
                         [](const auto& info) { return info.param.name; });

// --- What each step writes on the track ---

std::string keyText(std::string_view key) {
    return "<" + std::string(key) + ">";
}

MasterRenderResult renderedResult() {
    MasterRenderResult result;
    result.masteredClip = test::sineClip();
    result.metrics.masteredLufs = -10.5;
    result.masteredFileSize = "4.2 MB";
    result.engineLabel = "Local Mastering Engine";
    return result;
}

TEST(TrackRenderWrites, EachPathWritesItsOwnTextsThroughOneStep) {
    const MasterRenderResult result = renderedResult();
    const MasteringOptions rendered = optionsWith(-10, DynamicsStyle::moreDynamic);
    struct Row {
        RenderPriority priority;
        std::string queued, ready, failed;
        bool waveforms, trackOptions;
    };
    const Row rows[] = {
        {RenderPriority::foreground, "<renderNote.queuedLocalMastering>",
         "Mastered by the Local Mastering Engine.", "<renderNote.localMasteringFailed>", true, false},
        {RenderPriority::background, "<renderNote.queuedLocalMastering>",
         "Mastered by the Local Mastering Engine.", "<renderNote.localMasteringFailed>", false, false},
        {RenderPriority::exportPass, "Preparing the export", "Mastered by the Local Mastering Engine.",
         "<renderNote.exportFailed>", true, true},
    };
    // The ready note's text is looked up, then the engine's name put in.
    auto text = [](std::string_view key) {
        return key.starts_with("renderNote.engineReady") ? std::string("Mastered by the {engine}.")
                                                         : keyText(key);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.priority));
        const std::optional<std::string> ownNote = row.priority == RenderPriority::exportPass
                                                       ? std::optional<std::string>("Preparing the export")
                                                       : std::nullopt;
        MasterTrack track;
        applyTrackRenderWrite(track, renderQueuedWrite(row.priority, 0.04, text, ownNote));
        EXPECT_EQ(track.stage, RenderStage::uploading);
        EXPECT_EQ(track.progress, 0.04);
        EXPECT_EQ(track.lastRenderNote, row.queued);

        const RenderReadyWrites ready =
            renderReadyWrites(RenderReadyInput{row.priority, &result, rendered, true, true}, text);
        applyTrackRenderWrite(track, ready.beforeProgress);
        EXPECT_EQ(track.stage, RenderStage::ready);
        EXPECT_EQ(track.progress, 1.0);
        EXPECT_EQ(!track.masteredWaveformValues.empty(), row.waveforms);
        EXPECT_TRUE(ready.beforeProgress.lastRenderNote == std::nullopt);  // the note comes last
        applyTrackRenderWrite(track, ready.afterProgress);
        EXPECT_EQ(track.metrics.masteredLufs, -10.5);
        EXPECT_EQ(track.lastRenderedOptions, rendered);
        EXPECT_EQ(track.fileSize, "4.2 MB");
        EXPECT_EQ(track.options == rendered, row.trackOptions);
        EXPECT_EQ(track.lastRenderNote, row.ready);

        applyTrackRenderWrite(track, renderFailedWrite(row.priority, text));
        EXPECT_EQ(track.stage, RenderStage::failed);
        EXPECT_EQ(track.progress, 0);
        EXPECT_EQ(track.lastRenderNote, row.failed);
    }
}

TEST(TrackRenderWrites, AMasterKeptOnlyAsItsVersionOrRenderedPastAChangeLeavesTheTrackAlone) {
    const MasterRenderResult result = renderedResult();
    const MasteringOptions rendered = optionsWith(-10, DynamicsStyle::moreDynamic);
    // The user switched versions during the store: the track only stops being busy.
    const RenderReadyWrites kept = renderReadyWrites(
        RenderReadyInput{RenderPriority::foreground, &result, rendered, false, true}, keyText);
    EXPECT_EQ(kept.beforeProgress.separateWrites().size(), 2u);  // stage, progress
    EXPECT_TRUE(kept.afterProgress.empty());
    // A control changed during the render: the master is current, its note is empty.
    const RenderReadyWrites changed = renderReadyWrites(
        RenderReadyInput{RenderPriority::foreground, &result, rendered, true, false}, keyText);
    EXPECT_EQ(changed.afterProgress.lastRenderNote, std::string());
    // Progress reports write the engine's text as it stands, and no stage when it names none.
    const TrackRenderWrite report = renderProgressWrite(std::nullopt, 1.7, "Analysing");
    EXPECT_EQ(report.separateWrites().size(), 2u);
    MasterTrack track;
    track.stage = RenderStage::mastering;
    applyTrackRenderWrite(track, report);
    EXPECT_EQ(track.stage, RenderStage::mastering);
    EXPECT_EQ(track.progress, 1.7);
    EXPECT_EQ(track.lastRenderNote, "Analysing");
}
}  // namespace
}  // namespace zantoro
