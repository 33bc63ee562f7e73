/*
 * Feeds a LibraryListModel whole libraries through setLibrary and checks that its views hear of
 * just the rows that differ. A track helper makes the input, Heard listens to the model's signals
 * and notes the row numbers, and the tests compare those notes with the expected rows. Each test
 * keeps one model through its steps, so a step starts from the state the last one left. The notes
 * are cleared between steps to keep their signals apart.
 */
#include "views/sidebar/library_list_model.h"

#include <gtest/gtest.h>

#include "views/support/views_test_environment.h"

namespace zantoro::views {
namespace {

MasterTrack track(const std::string& name) {
    MasterTrack t;
    t.id = Uuid::random();
    t.name = name;
    t.duration = 100;
    t.stage = RenderStage::ready;
    t.waveformValues = std::vector<double>(64, 0.5);
    return t;
}

// What the list's views hear of a model change.
struct Heard {
    // The lambdas hold this object's address and the connections name no receiver object, so they
    // last as long as the model. A Heard must therefore stay where it was built.
    explicit Heard(LibraryListModel& model) {
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             // A range is spread into single rows, so {0, 1} matches whether it
                             // came as one signal or two. Inserted and removed ranges stay whole
                             // because their grouping is itself tested.
                             for (int row = first.row(); row <= last.row(); ++row) changed.push_back(row);
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted,
            [this](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved,
            [this](const QModelIndex&, int first, int last) { removed.emplace_back(first, last); });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    }
    // Only the recorded data is replaced. The connections point at this same object and keep
    // working after a clear.
    void clear() { *this = Heard{}; }
    std::vector<int> changed;
    std::vector<std::pair<int, int>> inserted, removed;
    int resets = 0;

private:
    Heard() = default;
};

std::vector<std::string> names(const LibraryListModel& model) {
    std::vector<std::string> out;
    for (int row = 0; row < model.rowCount(); ++row) out.push_back(model.values(row).name);
    return out;
}

// The model follows the library by id: each kind of change tells the view exactly the rows it concerns.
TEST(LibraryListModelTest, ChangesReachTheirRowsById) {
    std::vector<MasterTrack> library;
    for (int i = 0; i < 1000; ++i) library.push_back(track("Song " + std::to_string(i)));
    LibraryListModel model;
    model.setLibrary(library, library[0].id, "en");
    ASSERT_EQ(model.rowCount(), 1000);
    EXPECT_TRUE(model.values(0).isSelected);
    // Made after the first fill, so the signals of loading 1000 rows are not recorded.
    Heard heard(model);

    struct Case {
        const char* name;
        std::function<void(std::vector<MasterTrack>&, std::optional<Uuid>&)> change;
        std::vector<int> changed;
    };
    // Starts equal to the selection already in the model, so the first case really changes
    // nothing.
    std::optional<Uuid> selected = library[0].id;
    // The cases build on each other, as library and selection carry over. The selection case moves
    // from row 0 to row 3 and expects both rows. New overview values at the same size of 64
    // announce nothing, while one going from empty to 8 values announces its row.
    const Case cases[] = {
        {"nothing", [](auto&, auto&) {}, {}},
        {"progress", [](auto& l, auto&) { l[500].progress = 0.5; }, {500}},
        {"stage", [](auto& l, auto&) { l[7].stage = RenderStage::mastering; }, {7}},
        {"name", [](auto& l, auto&) { l[999].name = "Renamed"; }, {999}},
        {"selection", [](auto& l, auto& s) { s = l[3].id; }, {0, 3}},
        {"failure note",
         [](auto& l, auto&) {
             // Two fields change in one row, yet the row is announced once.
             l[8].stage = RenderStage::failed;
             l[8].lastRenderNote = "Failed";
         },
         {8}},
        {"a finished track's note", [](auto& l, auto&) { l[9].lastRenderNote = "Ready"; }, {}},
        {"notes, metrics, options",
         [](auto& l, auto&) {
             l[10].notes = "Notes";
             l[10].metrics.masteredLufs = -9;
             l[10].options.loudness = -8;
         },
         {}},
        {"another overview, same size",
         [](auto& l, auto&) { l[11].waveformValues = std::vector<double>(64, 0.25); },
         {}},
        {"an overview of another size",
         [](auto& l, auto&) { l[12].rmsWaveformValues = std::vector<double>(8, 0.25); },
         {12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        c.change(library, selected);
        model.setLibrary(library, selected, "en");
        EXPECT_EQ(heard.changed, c.changed);
        EXPECT_TRUE(heard.inserted.empty() && heard.removed.empty());
        EXPECT_EQ(heard.resets, 0);
    }
    EXPECT_EQ(model.values(500).progress, 0.5);
    EXPECT_EQ(model.values(999).name, "Renamed");
    EXPECT_TRUE(model.values(3).isSelected);
    // The accessible text joins the name and the failure note, which reached the model in an
    // earlier case.
    EXPECT_EQ(model.data(model.index(8), Qt::AccessibleTextRole).toString(), "Song 8, Failed");
}

TEST(LibraryListModelTest, TracksAddedRemovedAndReordered) {
    std::vector<MasterTrack> library = {track("A"), track("B"), track("C"), track("D")};
    LibraryListModel model;
    model.setLibrary(library, std::nullopt, "en");
    Heard heard(model);

    // An import adds its track at the top: one row inserted, nothing else redrawn.
    library.insert(library.begin(), track("New"));
    model.setLibrary(library, std::nullopt, "en");
    // The old rows move down by one without being announced as changed.
    EXPECT_EQ(heard.inserted, (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_TRUE(heard.changed.empty());
    EXPECT_EQ(names(model), (std::vector<std::string>{"New", "A", "B", "C", "D"}));

    // Removals: adjoining rows go together.
    heard.clear();
    // The list is New, A, B, C, D here, so positions 2 and 3 are B and C. The first entry is
    // erased afterwards, or these positions would shift.
    library.erase(library.begin() + 2, library.begin() + 4);  // B, C
    library.erase(library.begin());                           // New
    model.setLibrary(library, std::nullopt, "en");
    // Removals come from the bottom up, so each range is numbered as the rows stand at that
    // moment. With New removed first, B and C would be rows 1 and 2.
    EXPECT_EQ(heard.removed, (std::vector<std::pair<int, int>>{{2, 3}, {0, 0}}));
    EXPECT_EQ(names(model), (std::vector<std::string>{"A", "D"}));

    // Another order: rebuilt.
    heard.clear();
    std::swap(library[0], library[1]);
    model.setLibrary(library, library[0].id, "en");
    // A swap is told as a single reset, and the selection is still found by id at its new row.
    EXPECT_EQ(heard.resets, 1);
    EXPECT_EQ(names(model), (std::vector<std::string>{"D", "A"}));
    EXPECT_TRUE(model.values(0).isSelected);

    // Another language redraws every row.
    heard.clear();
    model.setLibrary(library, library[0].id, "ar");
    EXPECT_EQ(heard.changed, (std::vector<int>{0, 1}));

    heard.clear();
    model.setLibrary({}, std::nullopt, "ar");
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(heard.removed, (std::vector<std::pair<int, int>>{{0, 1}}));
}

}  // namespace
}  // namespace zantoro::views
