#pragma once

// The notes button of the hero card and its editor popover: the editor works on a draft copied from the
// stored notes at each opening; save hands the draft over as typed, cancel and close drop it.
#include <QWidget>

#include <functional>
#include <string>

#include "platform/uuid.h"

class QPlainTextEdit;

namespace zantoro::views {

class StudioActionButton;
class StudioPopover;
class StudioLabel;

class TrackNotesEditor : public QWidget {
    Q_OBJECT
public:
    explicit TrackNotesEditor(QWidget* parent = nullptr);
    void setTrackName(const QString& name);
    void setDraft(const QString& draft);
    QString draft() const;
    QPlainTextEdit* textEdit() const { return edit_; }
    QWidget* placeholder() const;
    StudioActionButton* saveButton() const { return save_; }
    StudioActionButton* cancelButton() const { return cancel_; }
    QWidget* closeButton() const { return close_; }

signals:
    void saveRequested();
    void cancelRequested();

private:
    StudioLabel* trackName_ = nullptr;
    QPlainTextEdit* edit_ = nullptr;
    StudioActionButton* save_ = nullptr;
    StudioActionButton* cancel_ = nullptr;
    QWidget* close_ = nullptr;
};

class TrackNotesButton : public QWidget {
    Q_OBJECT
public:
    explicit TrackNotesButton(QWidget* parent = nullptr);
    void setTrack(const Uuid& id, const std::string& name, const std::string& notes);
    void setOnSave(std::function<void(const std::string&, const Uuid&)> action) {
        onSave_ = std::move(action);
    }

    StudioActionButton* button() const { return button_; }
    bool isPresented() const;
    TrackNotesEditor* editor() const { return editor_; }
    std::string currentNotes() const { return notes_; }

    void open();
    void save();
    void cancel();

private:
    Uuid id_;
    Uuid editingID_;  // the song the open editor was opened for
    std::string name_;
    std::string notes_;
    std::function<void(const std::string&, const Uuid&)> onSave_;
    StudioActionButton* button_ = nullptr;
    StudioPopover* popover_ = nullptr;
    TrackNotesEditor* editor_ = nullptr;
};

}  // namespace zantoro::views
