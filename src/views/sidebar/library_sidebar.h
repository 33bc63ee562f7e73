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
#include "views/sidebar/track_row_presentation.h"

#include <QMessageBox>
class QMimeData;
class QScrollArea;
class QVBoxLayout;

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

class TrackRowWidget : public QWidget {
    Q_OBJECT
public:
    explicit TrackRowWidget(QWidget* parent = nullptr);
    // Returns whether the row changed what it draws (and so repainted).
    bool setValues(const TrackRowValues& values, const std::string& languageID);
    // The same from a library track; its waveforms are copied only when the row redraws.
    bool setTrack(const MasterTrack& track, bool isSelected, const std::string& languageID);
    const TrackRowValues& values() const { return values_; }
    void setOnSelect(std::function<void()> action) { onSelect_ = std::move(action); }
    void setOnRemove(std::function<void()> action) { onRemove_ = std::move(action); }
    bool isTrashHovered() const { return trashHovered_; }
    QRectF trashRect() const;
    int repaintCount() const { return repaints_; }
    QSize sizeHint() const override { return QSize(260, 80); }
    QSize minimumSizeHint() const override { return QSize(160, 80); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setTrashHovered(bool hovered);
    TrackRowValues values_;
    std::string languageID_;
    bool initialised_ = false;
    bool trashHovered_ = false;
    bool pressedOnTrash_ = false;
    int repaints_ = 0;
    std::function<void()> onSelect_;
    std::function<void()> onRemove_;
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

    void setImportsInProgress(int count);

    AddTrackDropButton* addButton() const { return add_; }
    StudioActionButton* supportButton() const { return support_; }
    std::vector<TrackRowWidget*> rows() const;
    QString countText() const;
    // The open removal confirmation, if any, and the track it asks about.
    QMessageBox* removalConfirmation() const { return confirmation_; }
    std::optional<MasterTrack> trackPendingRemoval() const { return pending_; }
    void askToRemove(const MasterTrack& track);

private:
    SidebarActions actions_;
    AddTrackDropButton* add_ = nullptr;
    StudioLabel* count_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::map<Uuid, TrackRowWidget*> rows_;
    std::vector<std::pair<Uuid, std::string>> library_;  // ids and names, in library order
    std::vector<Uuid> rowOrder_;
    StudioActionButton* support_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    std::optional<MasterTrack> pending_;
};

}  // namespace zantoro::views
