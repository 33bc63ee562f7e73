#pragma once

// The library as the sidebar's list shows it: one row per track, in library order, holding what the row
// draws. It follows the library by track id: a track added or removed inserts or removes its row, and a
// track whose drawing changed (a progress report, a selection, a new name) changes its row alone.
#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

#include "model/master_track.h"
#include "views/sidebar/track_row_presentation.h"

namespace zantoro::views {

class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the track's name; accessible text: the name, and why a failed track failed.
    QVariant data(const QModelIndex& index, int role) const override;

    void setLibrary(const std::vector<MasterTrack>& library, const std::optional<Uuid>& selected,
                    const std::string& languageID);
    // Sets one row's values; returns whether it changed what the row draws (then the row is repainted).
    bool setRow(int row, const TrackRowValues& values, const std::string& languageID);

    const TrackRowValues& values(int row) const { return rows_[static_cast<size_t>(row)]; }
    std::optional<int> rowOf(const Uuid& id) const;
    static QString accessibleText(const TrackRowValues& values);

private:
    std::vector<TrackRowValues> rows_;
    std::string languageID_;
};

}  // namespace zantoro::views
