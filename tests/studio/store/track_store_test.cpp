/*
 * Checks an ordered collection of tracks that is looked up by id and tells observers about its
 * changes. The fixture loads tracks A, B and C, then records each change it hears of together with
 * the store's size at that moment. The tests compare those two logs with the store's contents
 * after updates, inserts, removals and replacements. They also pin how long a record taken earlier
 * stays valid, and what observers may do while they are being called.
 */
#include "studio/store/track_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zantoro {
namespace {

// The random id keeps tracks distinct whatever their names; the tests compare names only to make
// the expected order readable.
MasterTrack track(const std::string& name) {
    MasterTrack t;
    t.id = Uuid::random();
    t.name = name;
    return t;
}

std::vector<std::string> names(const TrackStore& store) {
    std::vector<std::string> out;
    for (const MasterTrack& t : store.all()) out.push_back(t.name);
    return out;
}

class TrackStoreTest : public ::testing::Test {
protected:
    // The observer joins after the initial load, so every test starts with empty logs and with A,
    // B and C at indexes 0, 1 and 2.
    void SetUp() override {
        a = track("A");
        b = track("B");
        c = track("C");
        store.setInitial({a, b, c});
        store.observe([this](const TrackChange& change) {
            changes.push_back(change);
            // What an observer reads is the store after the change.
            sizes.push_back(store.size());
        });
    }
    TrackStore store;
    MasterTrack a, b, c;
    std::vector<TrackChange> changes;
    std::vector<size_t> sizes;
};

TEST_F(TrackStoreTest, AnUpdateOfSeveralFieldsIsOneChangeOfThatTrack) {
    ASSERT_TRUE(store.update(b.id, [](MasterTrack& t) {
        t.stage = RenderStage::mastering;
        t.progress = 0.5;
        t.lastRenderNote = "Mastering";
    }));
    ASSERT_EQ(changes.size(), 1u);
    // The change carries the kind, the track's id and its index, here 1 for B.
    EXPECT_EQ(changes[0], (TrackChange{TrackChange::Kind::updated, b.id, 1}));
    EXPECT_EQ(store.find(b.id)->progress, 0.5);
    EXPECT_EQ(store.find(b.id)->stage, RenderStage::mastering);
    EXPECT_EQ(store.find(a.id)->stage, RenderStage::idle);

    // A track that is not there changes nothing and tells nothing.
    EXPECT_FALSE(store.update(Uuid::random(), [](MasterTrack& t) { t.name = "X"; }));
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(names(store), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(TrackStoreTest, ARecordStaysAsTakenAndIsSharedUntilItsTrackChanges) {
    const TrackStore::Record before = store.record(1);
    ASSERT_TRUE(before);
    EXPECT_EQ(store.record(1), before);  // asked again: the same record, not a copy
    const TrackStore::Record other = store.record(2);

    // An edit gives the track a new record and leaves the old one alone, so a holder of before
    // keeps reading the empty notes.
    store.update(b.id, [](MasterTrack& t) { t.notes = "Edited"; });
    EXPECT_EQ(before->notes, "");
    EXPECT_EQ(store.record(1)->notes, "Edited");
    EXPECT_NE(store.record(1), before);
    EXPECT_EQ(store.record(2), other);  // the other tracks' records are kept

    // Records follow their tracks through inserts, removals and a replaced library.
    const MasterTrack d = track("D");
    store.insert(0, d);
    EXPECT_EQ(store.record(0)->name, "D");
    // C's record moves with it: index 3 in D, A, B, C, then index 2 once A is removed.
    EXPECT_EQ(store.record(3), other);
    store.remove(a.id);
    EXPECT_EQ(store.record(2), other);
    store.replaceAll({c, a});
    EXPECT_EQ(store.record(0)->name, "C");
    EXPECT_EQ(store.record(1)->name, "A");
    EXPECT_EQ(other->name, "C");
}

TEST_F(TrackStoreTest, TheIdIsTheKeyAndAnUpdateCannotChangeIt) {
    // The edit function may write any field, but the store keeps the id it was asked for;
    // otherwise lookups by c.id would fail.
    store.update(c.id, [](MasterTrack& t) { t.id = Uuid::random(); });
    ASSERT_NE(store.find(c.id), nullptr);
    EXPECT_EQ(store.all()[2].id, c.id);
}

TEST_F(TrackStoreTest, InsertsAndRemovalsKeepTheOrderAndTheIdsFound) {
    const MasterTrack d = track("D"), e = track("E");
    ASSERT_TRUE(store.insert(0, d));   // an import at the top
    ASSERT_TRUE(store.insert(99, e));  // past the end: at the end
    EXPECT_FALSE(store.insert(1, a));  // already present
    EXPECT_EQ(names(store), (std::vector<std::string>{"D", "A", "B", "C", "E"}));
    const auto removed = store.remove(b.id);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->name, "B");
    EXPECT_FALSE(store.remove(b.id));
    EXPECT_EQ(names(store), (std::vector<std::string>{"D", "A", "C", "E"}));
    // Every id finds its own track where it now stands.
    for (size_t i = 0; i < store.size(); ++i) {
        // Inserts and removals shift later tracks, so the lookup by id has to follow. The address
        // comparison shows that find() points at the stored element and not at a copy.
        EXPECT_EQ(store.indexOf(store.all()[i].id), i);
        EXPECT_EQ(store.find(store.all()[i].id), &store.all()[i]);
    }
    EXPECT_FALSE(store.contains(b.id));
    EXPECT_EQ(store.find(b.id), nullptr);

    using K = TrackChange::Kind;
    // The indexes are those at the time of each change: E reports 4 although 99 was asked for, and
    // B reports 2, its place before removal. The refused insert and the second removal leave no
    // entry.
    EXPECT_EQ(changes,
              (std::vector<TrackChange>{{K::added, d.id, 0}, {K::added, e.id, 4}, {K::removed, b.id, 2}}));
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 5, 4}));
}

TEST_F(TrackStoreTest, ReplacingTheWholeLibraryIsOneChangeAndDropsRepeatedIds) {
    const MasterTrack d = track("D");
    // The first C is kept and the repeat dropped, so D stands at index 1.
    store.replaceAll({c, d, c});
    EXPECT_EQ(names(store), (std::vector<std::string>{"C", "D"}));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, TrackChange::Kind::replaced);
    EXPECT_FALSE(store.contains(a.id));
    EXPECT_EQ(store.indexOf(d.id), 1u);
    // The launch's restore tells nobody.
    store.setInitial({a});
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(names(store), (std::vector<std::string>{"A"}));
}

TEST_F(TrackStoreTest, ObserversMayChangeTheStoreAndLeaveWhileTheyRun) {
    // Declared before the lambda because the callback needs its own id, which is known only once
    // observe() has returned.
    TrackStore::ObserverID self = 0;
    int calls = 0;
    self = store.observe([&](const TrackChange& change) {
        ++calls;
        // The callback goes on using its captures and the change after removing itself, so the
        // store must keep both usable until the call returns. Leaving first also means the nested
        // change to C does not reach it, which holds calls at 1.
        store.removeObserver(self);
        // A change made from an observer is told like any other.
        if (change.id == a.id) store.update(c.id, [](MasterTrack& t) { t.notes = "After A"; });
    });
    int later = 0;
    const auto laterID = store.observe([&](const TrackChange&) { ++later; });
    store.update(a.id, [](MasterTrack& t) { t.notes = "A"; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(store.find(c.id)->notes, "After A");
    EXPECT_EQ(later, 2);  // the nested change, then the first one
    store.removeObserver(laterID);
    store.update(a.id, [](MasterTrack& t) { t.notes = "Again"; });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(later, 2);
    // The fixture's observer heard three changes: the first edit of A, the nested edit of C and
    // the second edit of A.
    EXPECT_EQ(changes.size(), 3u);
}

}  // namespace
}  // namespace zantoro
