/*
 * Shows a track's notes behind a compact button and edits them in a popover that open() builds on
 * first use and reuses afterwards. setTrack() supplies the stored notes, while open() pins the
 * track being edited in editingID_. Typing, saving and cancelling go by that pinned id, so the
 * card can move on to another track while the editor is up. Text put in by the program must be
 * wrapped in fillingEditor_, or it would be written to the draft store as if typed.
 */
#include "views/stage/track_notes.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QVBoxLayout>

#include "views/controls/help_badge.h"
#include "views/controls/studio_label.h"
#include "views/look/action_buttons.h"
#include "views/look/icons.h"
#include "views/look/shapes.h"
#include "views/look/studio_palette.h"
#include "views/look/typography.h"
#include "views/view_text.h"

namespace zantoro::views {

namespace {

// Empty text counts as blank too. The bytes are read as unsigned char because std::isspace is
// undefined for negative values, which UTF-8 bytes would be where char is signed.
bool isBlank(const std::string& text) {
    for (unsigned char c : text)
        if (!std::isspace(c)) return false;
    return true;
}

// The whole look is the icon drawn in paintEvent, so the accessible name is the only text a screen
// reader gets. The 14-point icon sits 6 points in from each side of the 26-point square.
class XmarkButton : public QAbstractButton {
public:
    explicit XmarkButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        setToolTip(qtText("common.close"));
        setAccessibleName(qtText("common.close"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved on each paint, so it follows a change of appearance without being
        // stored.
        paintIcon(p, QRectF(6, 6, 14, 14), "xmark", SystemColor::secondaryLabel.resolve(appearanceOf(this)));
    }
};

// The editing area: rounded field behind a borderless text editor, with the placeholder over it while
// the draft is empty (clicks pass through it).
class NotesField : public QWidget {
public:
    explicit NotesField(QWidget* parent) : QWidget(parent) {
        // The size must be set first: the child geometries below are worked out once from rect()
        // and there is no layout to correct them later.
        setFixedSize(360, 190);
        edit = new QPlainTextEdit(this);
        edit->setFrameShape(QFrame::NoFrame);
        edit->setFont(studioFont(TextStyle::body));
        // The field paints the background. No style sheet: a widget with one takes no palette from its
        // parent, and the text would keep the look it had when it was made (dark text on a dark panel).
        edit->setAutoFillBackground(false);
        // The viewport is a widget of its own inside the editor, so its background has to be
        // switched off as well.
        edit->viewport()->setAutoFillBackground(false);
        edit->setGeometry(rect().adjusted(7, 7, -7, -7));
        // Made after the editor, so it stacks above it.
        placeholder = new StudioLabel(qtText("trackNotes.placeholder"), studioFont(TextStyle::body),
                                      LabelTone::secondary, this);
        placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        placeholder->setWordWrap(true);
        placeholder->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        placeholder->setGeometry(rect().adjusted(13, 15, -13, -15));
        // setPlainText emits this signal too, so the placeholder also follows text filled in by
        // the program. It needs no first call, as the document starts out empty.
        QObject::connect(edit, &QPlainTextEdit::textChanged, this,
                         [this] { placeholder->setVisible(edit->document()->isEmpty()); });
    }
    QPlainTextEdit* edit;
    StudioLabel* placeholder;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const Appearance look = appearanceOf(this);
        // Half a point inwards keeps the one-point outline inside the widget, where it is not
        // clipped.
        const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12);
        p.fillPath(shape, StudioPalette::controlFill.resolve(look));
        p.setPen(QPen(StudioPalette::controlStroke.resolve(look), 1));
        p.drawPath(shape);
    }
};

}  // namespace

TrackNotesEditor::TrackNotesEditor(QWidget* parent) : QWidget(parent) {
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(new StudioLabel(qtText("trackNotes.title"), studioFont(TextStyle::headline),
                                      LabelTone::primary, this));
    trackName_ =
        new StudioLabel({}, studioFont(TextStyle::caption, QFont::Medium), LabelTone::secondary, this);
    trackName_->setWholeTextOnHover(true);
    titles->addWidget(trackName_);
    // The titles take all the spare width, which keeps the close button at the far end of the row.
    header->addLayout(titles, 1);
    auto* close = new XmarkButton(this);
    close->setObjectName("closeNotes");
    close_ = close;
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);
    auto* field = new NotesField(this);
    field->setObjectName("notesField");
    // The field owns the text editor; this is only a shortcut to it.
    edit_ = field->edit;
    column->addWidget(field);
    auto* buttons = new QHBoxLayout;
    cancel_ = new StudioActionButton(ActionButtonKind::compact, qtText("common.cancel"), this);
    save_ = new StudioActionButton(ActionButtonKind::compact, qtText("trackNotes.save"), this);
    save_->setProminent(true);
    save_->setIconName("checkmark");
    buttons->addWidget(cancel_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    connect(save_, &QAbstractButton::clicked, this, &TrackNotesEditor::saveRequested);
    connect(cancel_, &QAbstractButton::clicked, this, &TrackNotesEditor::cancelRequested);
    // The close mark raises the same signal as Cancel, so both drop the draft by one path.
    connect(close, &QAbstractButton::clicked, this, &TrackNotesEditor::cancelRequested);
}

void TrackNotesEditor::setTrackName(const QString& name) {
    trackName_->setText(name);
}

// Replaces the whole text, clears the undo history and emits textChanged, which is why
// TrackNotesButton guards its calls.
void TrackNotesEditor::setDraft(const QString& draft) {
    edit_->setPlainText(draft);
}

QString TrackNotesEditor::draft() const {
    return edit_->toPlainText();
}

QWidget* TrackNotesEditor::placeholder() const {
    // The object name given in the constructor singles out the field. NotesField has no Q_OBJECT
    // of its own, so its type alone would match a plain QWidget child.
    return findChild<NotesField*>("notesField")->placeholder;
}

TrackNotesButton::TrackNotesButton(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    button_ = new StudioActionButton(ActionButtonKind::compact, qtText("trackNotes.button"), this);
    button_->setToolTip(qtText("trackNotes.help"));
    button_->setIconName("note");
    layout->addWidget(button_);
    layout->addStretch(1);
    connect(button_, &QAbstractButton::clicked, this, &TrackNotesButton::open);
}

// Leaves an open editor and editingID_ alone. The icon tells whether stored notes exist; an
// unsaved draft does not change it.
void TrackNotesButton::setTrack(const Uuid& id, const std::string& name, const std::string& notes) {
    id_ = id;
    name_ = name;
    notes_ = notes;
    button_->setIconName(isBlank(notes) ? "note" : "note.text");
}

bool TrackNotesButton::isPresented() const {
    return popover_ && popover_->isVisible();
}

void TrackNotesButton::open() {
    if (!popover_) {
        popover_ = new StudioPopover(this);
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(0, 0, 0, 0);
        editor_ = new TrackNotesEditor(popover_);
        layout->addWidget(editor_);
        connect(editor_, &TrackNotesEditor::saveRequested, this, &TrackNotesButton::save);
        connect(editor_, &TrackNotesEditor::cancelRequested, this, &TrackNotesButton::cancel);
        // Every change is kept at once, so no way of closing (or of the card going away) loses it.
        connect(editor_->textEdit(), &QPlainTextEdit::textChanged, this, [this] {
            // Without the guard, merely opening the editor would store the saved notes as a draft.
            if (fillingEditor_ || !drafts_.keep) return;
            drafts_.keep(editingID_, editor_->draft().toStdString());
        });
    }
    // The song's unsaved text when it has some, else its stored notes. The editor belongs to this song
    // until it closes, whatever the card shows meanwhile.
    editingID_ = id_;
    // An empty draft differs from no draft: if the store returns an empty string, value_or keeps
    // it, and the stored notes do not come back over text the user cleared.
    std::optional<std::string> draft;
    if (drafts_.draft) draft = drafts_.draft(id_);
    editor_->setTrackName(QString::fromStdString(name_));
    fillingEditor_ = true;
    editor_->setDraft(QString::fromStdString(draft.value_or(notes_)));
    fillingEditor_ = false;
    // Typing goes on where the notes end, not before their first word.
    editor_->textEdit()->moveCursor(QTextCursor::End);
    popover_->showBeside(button_, StudioPopover::Edge::bottom);
    // Focus comes after showing, since a hidden widget cannot hold the keyboard.
    editor_->textEdit()->setFocus();
}

// Needs an earlier open(), which creates the editor. notes_ is not changed here; the new text
// reaches it through the next setTrack().
void TrackNotesButton::save() {
    const std::string draft = editor_->draft().toStdString();
    if (popover_) popover_->close();
    if (drafts_.discard) drafts_.discard(editingID_);
    // If the editor was opened for song A and the card now shows B, the text still goes to A. The
    // draft is discarded first, so code run by this callback does not meet it.
    if (onSave_) onSave_(draft, editingID_);
}

void TrackNotesButton::cancel() {
    // Cancel and close drop what was typed: the next opening shows the stored notes.
    if (drafts_.discard) drafts_.discard(editingID_);
    // The refill emits textChanged, which without the guard would recreate the draft just
    // discarded.
    fillingEditor_ = true;
    // notes_ belongs to the song on the card, so it is put back only when that is the song being
    // edited. Otherwise the next open() fills the editor anyway.
    if (editingID_ == id_) editor_->setDraft(QString::fromStdString(notes_));
    fillingEditor_ = false;
    if (popover_) popover_->close();
}

}  // namespace zantoro::views
