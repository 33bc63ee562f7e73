#pragma once

// The library as the sidebar's list shows it: one row per track, in library order, holding what the row
// draws. It follows the library by track id: a track added or removed inserts or removes its row, and a
// track whose drawing changed (a progress report, a selection, a new name) changes its row alone. Fed by
// the track store's changes, it looks at the rows of the tracks that changed and no others.
#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

#include "model/master_track.h"
#include "studio/store/track_store.h"
#include "views/sidebar/track_row_presentation.h"

namespace zantoro::views {

class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the track's name; accessible text: the name, and why a failed track failed.
    QVariant data(const QModelIndex& index, int role) const override;

    // The whole library, compared row by row with what the list holds.
    void setLibrary(const std::vector<MasterTrack>& library, const std::optional<Uuid>& selected,
                    const std::string& languageID);
    // The store's changes since the list last followed it, in the order the store told them: rows go in
    // and out where the store put their tracks, and only the rows of updated tracks and of a selection
    // that moved are compared. Another language, the whole library replaced, or a list that does not
    // match the store (it missed changes) take the whole library as setLibrary does.
    void applyChanges(const TrackStore& store, const std::vector<TrackChange>& changes,
                      const std::optional<Uuid>& selected, const std::string& languageID);
    // Sets one row's values; returns whether it changed what the row draws (then the row is repainted).
    bool setRow(int row, const TrackRowValues& values, const std::string& languageID);

    const TrackRowValues& values(int row) const { return rows_[static_cast<size_t>(row)]; }
    std::optional<int> rowOf(const Uuid& id) const;
    static QString accessibleText(const TrackRowValues& values);
    // Rows compared with their tracks by the last setLibrary or applyChanges (what a change cost the list).
    size_t rowsCompared() const { return rowsCompared_; }

private:
    // Redraws the row of `id` if its drawing changed; false when the row is not where the store has it.
    bool refreshRow(const TrackStore& store, const Uuid& id);
    bool followStructure(const TrackStore& store, const TrackChange& change);

    std::vector<TrackRowValues> rows_;
    std::string languageID_;
    std::optional<Uuid> selected_;
    size_t rowsCompared_ = 0;
};

}  // namespace zantoro::views
