#pragma once

// The notes button of the hero card and its editor popover: the editor works on a draft, the song's unsaved
// text when there is one, else its stored notes; save hands the draft over as typed, cancel and close drop
// it. The editor closing any other way (a click elsewhere, another song chosen) keeps what was typed in
// the draft store, for the next opening for that song.
#include <QWidget>

#include <functional>
#include <optional>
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

// Where unsaved notes wait, per song (the view model's, so they outlive the views).
struct TrackNotesDraftStore {
    std::function<std::optional<std::string>(const Uuid& trackID)> draft;
    std::function<void(const Uuid& trackID, const std::string& text)> keep;
    std::function<void(const Uuid& trackID)> discard;
};

class TrackNotesButton : public QWidget {
    Q_OBJECT
public:
    explicit TrackNotesButton(QWidget* parent = nullptr);
    void setTrack(const Uuid& id, const std::string& name, const std::string& notes);
    void setOnSave(std::function<void(const std::string&, const Uuid&)> action) {
        onSave_ = std::move(action);
    }
    // Without a store each opening starts from the stored notes.
    void setDraftStore(TrackNotesDraftStore store) { drafts_ = std::move(store); }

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
    TrackNotesDraftStore drafts_;
    // Set while the editor's text is replaced by the program (not typed).
    bool fillingEditor_ = false;
    StudioActionButton* button_ = nullptr;
    StudioPopover* popover_ = nullptr;
    TrackNotesEditor* editor_ = nullptr;
};

}  // namespace zantoro::views
