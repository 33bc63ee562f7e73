/*
 * Keeps a flat list of row values in step with the track library and tells attached views the
 * smallest change it can. applyChanges() replays the store's insertions and removals first, then
 * compares the rows of updated tracks and of a moved selection. Whenever a step finds that list
 * and store disagree, it falls back to setLibrary(), which matches rows to tracks by id and resets
 * the model only if the order still differs. Both paths compare what a row would draw before they
 * announce a change.
 */
#include "views/sidebar/library_list_model.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "views/view_text.h"

namespace zantoro::views {

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: no row has children, so a valid parent has no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QString LibraryListModel::accessibleText(const TrackRowValues& values) {
    // Only a failed track adds a reason to its name; without a note of its own it gets the general
    // text.
    if (values.stage != RenderStage::failed) return QString::fromStdString(values.name);
    return QString::fromStdString(values.name) + QStringLiteral(", ") +
           (values.failureNote.empty() ? qtText("renderNote.localMasteringFailed")
                                       : QString::fromStdString(values.failureNote));
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const TrackRowValues& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return QString::fromStdString(row.name);
    if (role == Qt::AccessibleTextRole) return accessibleText(row);
    return {};
}

std::optional<int> LibraryListModel::rowOf(const Uuid& id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<int>(i);
    return std::nullopt;
}

bool LibraryListModel::setRow(int row, const TrackRowValues& values, const std::string& languageID) {
    // at() throws for a row outside the list, so callers pass a row that exists.
    TrackRowValues& current = rows_.at(static_cast<size_t>(row));
    if (rowDrawsSame(current, values, languageID_, languageID)) return false;
    current = values;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    return true;
}

void LibraryListModel::setLibrary(const std::vector<MasterTrack>& library,
                                  const std::optional<Uuid>& selected, const std::string& languageID) {
    selected_ = selected;
    rowsCompared_ = 0;
    auto isSelected = [&](const MasterTrack& track) { return selected && *selected == track.id; };
    // Another language redraws every row (durations and notes are localised).
    if (languageID != languageID_) {
        languageID_ = languageID;
        if (!rows_.empty()) {
            for (size_t i = 0; i < rows_.size() && i < library.size(); ++i)
                if (rows_[i].id == library[i].id)
                    rows_[i] = TrackRowValues::from(library[i], isSelected(library[i]));
            // One signal covers the whole range; the check above keeps an empty list from asking
            // for row -1.
            emit dataChanged(index(0), index(rowCount() - 1));
        }
    }

    // Rows of tracks that are gone, from the bottom up so the indexes stay valid.
    std::unordered_map<Uuid, size_t> wanted;
    wanted.reserve(library.size());
    for (size_t i = 0; i < library.size(); ++i) wanted.emplace(library[i].id, i);
    for (int row = rowCount() - 1; row >= 0; --row) {
        if (wanted.count(rows_[static_cast<size_t>(row)].id)) continue;
        // Neighbouring rows that are gone leave in one step. With rows A B C D and B and C gone,
        // the scan stops at row 2, walks first back to 1, removes rows 1 to 2 and goes on at row
        // 0.
        int first = row;
        while (first > 0 && !wanted.count(rows_[static_cast<size_t>(first - 1)].id)) --first;
        beginRemoveRows({}, first, row);
        rows_.erase(rows_.begin() + first, rows_.begin() + row + 1);
        endRemoveRows();
        row = first;
    }
    // New tracks where the library has them (an import adds its track at the top).
    std::unordered_map<Uuid, size_t> present;
    present.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i) present.emplace(rows_[i].id, i);
    for (size_t i = 0; i < library.size(); ++i) {
        if (present.count(library[i].id)) continue;
        // A row can be inserted at most just past the last one.
        if (i > rows_.size()) break;  // out of order: the reset below rebuilds the rows
        // Adjoining new tracks go in together (all of them when the list fills at launch).
        size_t end = i + 1;
        while (end < library.size() && !present.count(library[end].id)) ++end;
        // The view is told the range before the rows change and again after, as Qt's model
        // contract requires; the two calls must enclose the insertion.
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
        std::vector<TrackRowValues> added;
        added.reserve(end - i);
        for (size_t j = i; j < end; ++j) {
            added.push_back(TrackRowValues::from(library[j], isSelected(library[j])));
            present.emplace(library[j].id, j);
        }
        rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::make_move_iterator(added.begin()),
                     std::make_move_iterator(added.end()));
        endInsertRows();
        // The loop's own step then moves on to the first track after the inserted run.
        i = end - 1;
    }
    // Another order: rebuilt.
    bool sameOrder = rows_.size() == library.size();
    for (size_t i = 0; sameOrder && i < library.size(); ++i) sameOrder = rows_[i].id == library[i].id;
    // Rows A B against a library B A have the same tracks and size, yet none was added or removed
    // above, so only a reset puts them right.
    if (!sameOrder) {
        beginResetModel();
        rows_.clear();
        rows_.reserve(library.size());
        for (const MasterTrack& track : library)
            rows_.push_back(TrackRowValues::from(track, isSelected(track)));
        endResetModel();
        return;
    }
    // The rows whose drawing changed, one by one.
    for (size_t i = 0; i < library.size(); ++i) {
        const bool selectedNow = isSelected(library[i]);
        ++rowsCompared_;
        // Ids and order agree from here on, so row i and track i belong together.
        if (rowDrawsSame(rows_[i], library[i], selectedNow, languageID_, languageID_)) continue;
        rows_[i] = TrackRowValues::from(library[i], selectedNow);
        const QModelIndex changed = index(static_cast<int>(i));
        emit dataChanged(changed, changed);
    }
}

// Applies one insertion or removal at the index the store reported. That index counts in the list
// as it stood at that change, so changes must be replayed in order with none left out. False means
// the change does not fit the rows, and the caller rebuilds.
bool LibraryListModel::followStructure(const TrackStore& store, const TrackChange& change) {
    switch (change.kind) {
        case TrackChange::Kind::added: {
            if (change.index > rows_.size()) return false;
            // A track added and removed again since the last call gets a row that its removal takes out.
            const MasterTrack* track = store.find(change.id);
            TrackRowValues values;
            if (track) values = TrackRowValues::from(*track, selected_ && *selected_ == change.id);
            // Set even when the track was not found, since the later removal checks the id at its
            // index.
            values.id = change.id;
            const int row = static_cast<int>(change.index);
            beginInsertRows({}, row, row);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(change.index), std::move(values));
            endInsertRows();
            return true;
        }
        case TrackChange::Kind::removed: {
            // The id must match as well as the index; otherwise the list has drifted from the
            // store and the wrong row would go.
            if (change.index >= rows_.size() || rows_[change.index].id != change.id) return false;
            const int row = static_cast<int>(change.index);
            beginRemoveRows({}, row, row);
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(change.index));
            endRemoveRows();
            return true;
        }
        case TrackChange::Kind::updated:
            // The rows stay where they are; applyChanges() compares this one once the structure is
            // settled.
            return true;
        case TrackChange::Kind::replaced:
            return false;
    }
    return false;
}

// Expects the structural changes to be applied already, so that the store's index for the track is
// also its row.
bool LibraryListModel::refreshRow(const TrackStore& store, const Uuid& id) {
    const auto index = store.indexOf(id);
    if (!index) return true;  // removed since: its row went with it
    if (*index >= rows_.size() || rows_[*index].id != id) return false;
    const MasterTrack& track = store.all()[*index];
    const bool selectedNow = selected_ && *selected_ == id;
    ++rowsCompared_;
    if (rowDrawsSame(rows_[*index], track, selectedNow, languageID_, languageID_)) return true;
    rows_[*index] = TrackRowValues::from(track, selectedNow);
    const QModelIndex changed = this->index(static_cast<int>(*index));
    emit dataChanged(changed, changed);
    return true;
}

void LibraryListModel::applyChanges(const TrackStore& store, const std::vector<TrackChange>& changes,
                                    const std::optional<Uuid>& selected, const std::string& languageID) {
    rowsCompared_ = 0;
    // languageID_ is left alone here, so setLibrary() still sees the difference and redraws every
    // row.
    bool whole = languageID != languageID_;
    const std::optional<Uuid> previouslySelected = selected_;
    selected_ = selected;
    // Stops at the first change that does not fit; the whole library is then taken instead.
    for (size_t i = 0; !whole && i < changes.size(); ++i) whole = !followStructure(store, changes[i]);
    // Each track once, however often it changed; then the selection's rows.
    std::vector<Uuid> touched;
    // Shared by updates and selection: two updates of A and a selection moving from A to B give A
    // and B, each compared once.
    std::unordered_set<Uuid> seen;
    for (size_t i = 0; !whole && i < changes.size(); ++i)
        if (changes[i].kind == TrackChange::Kind::updated && seen.insert(changes[i].id).second)
            touched.push_back(changes[i].id);
    if (previouslySelected != selected)
        for (const auto& id : {previouslySelected, selected})
            if (id && seen.insert(*id).second) touched.push_back(*id);
    for (size_t i = 0; !whole && i < touched.size(); ++i) whole = !refreshRow(store, touched[i]);
    // Catches missed changes that no replayed change ran into, such as an addition that was never
    // told.
    if (!whole && rows_.size() != store.size()) whole = true;
    // This restarts the count of compared rows, so comparisons made before the fallback are not
    // included.
    if (whole) setLibrary(store.all(), selected, languageID);
}

}  // namespace zantoro::views
