#pragma once

// The left column: product header, the add-or-drop button (Ctrl+O, or drop audio files from the file
// manager), a tip, the library rows and the support button. Removal asks for confirmation first.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "model/master_track.h"
#include "studio/store/track_store.h"
#include "views/sidebar/track_row_presentation.h"

#include <QMessageBox>
class QMimeData;

namespace zantoro::views {

class StudioLabel;
class StudioActionButton;

// Local files a drop carries: file URLs, or a text that is a file URL; anything remote is refused.
std::vector<std::filesystem::path> localFilesOf(const QMimeData& mime);

class AddTrackDropButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit AddTrackDropButton(QWidget* parent = nullptr);
    bool isTargeted() const { return targeted_; }
    void setOnDropFiles(std::function<bool(const std::vector<std::filesystem::path>&)> action) {
        onDrop_ = std::move(action);
    }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The drop caption's lines at a width: two where one line would shrink it too far.
    int captionLines(int width) const;
    // While a chosen or dropped file is still being read, the icon turns into a spinner: an import
    // takes seconds and adds its row only at its end.
    void setImporting(bool importing);
    bool isImporting() const { return importTimer_ != 0; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void timerEvent(QTimerEvent* event) override;

private:
    void setTargeted(bool targeted);
    bool targeted_ = false;
    int importTimer_ = 0;
    int spinnerPhase_ = 0;
    std::function<bool(const std::vector<std::filesystem::path>&)> onDrop_;
};

class LibraryListView;

// One row of the sidebar's list, for whoever inspects or drives it (tests, accessibility checks): its
// values, its rectangle in the list's viewport, its trash button and its hover state.
class LibraryRow {
public:
    LibraryRow(LibraryListView* list, int row) : list_(list), row_(row) {}
    const LibraryRow* operator->() const { return this; }

    const TrackRowValues& values() const;
    // Sets the row's values as the list would; returns whether it changed what the row draws.
    bool setValues(const TrackRowValues& values, const std::string& languageID) const;
    bool setTrack(const MasterTrack& track, bool isSelected, const std::string& languageID) const;
    QString accessibleName() const;
    bool isTrashHovered() const;
    // In the row's own coordinates, like the positions given to widget() through origin().
    QRectF trashRect() const;
    int width() const;
    int height() const;
    QPixmap grab() const;
    // The widget that receives the row's input, and where the row stands in it.
    QWidget* widget() const;
    QPointF origin() const;

private:
    LibraryListView* list_;
    int row_;
};

struct SidebarActions {
    std::function<void(const Uuid&)> selectTrack;
    std::function<void()> presentImportPanel;
    std::function<bool(const std::vector<std::filesystem::path>&)> dropFiles;
    std::function<void(const Uuid&)> removeTrack;
    std::function<void()> contactSupport;
};

class LibrarySidebar : public QWidget {
    Q_OBJECT
public:
    explicit LibrarySidebar(QWidget* parent = nullptr);
    void setActions(SidebarActions actions) { actions_ = std::move(actions); }
    void setLibrary(const std::vector<MasterTrack>& library, const std::optional<Uuid>& selected,
                    const std::string& languageID);
    // The store's changes since the last call (see LibraryListModel::applyChanges).
    void applyTrackChanges(const TrackStore& store, const std::vector<TrackChange>& changes,
                           const std::optional<Uuid>& selected, const std::string& languageID);

    void setImportsInProgress(int count);

    AddTrackDropButton* addButton() const { return add_; }
    StudioActionButton* supportButton() const { return support_; }
    std::vector<LibraryRow> rows() const;
    LibraryListView* list() const { return list_; }
    QString countText() const;
    // The open removal confirmation, if any, and the track it asks about.
    QMessageBox* removalConfirmation() const { return confirmation_; }
    std::optional<MasterTrack> trackPendingRemoval() const { return pending_; }
    void askToRemove(const MasterTrack& track);

private:
    SidebarActions actions_;
    AddTrackDropButton* add_ = nullptr;
    StudioLabel* count_ = nullptr;
    LibraryListView* list_ = nullptr;
    StudioActionButton* support_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    std::optional<MasterTrack> pending_;
};

}  // namespace zantoro::views
