/*
 * Builds a file dialog for each request, picks its starting folder and hands it to present, which
 * shows it and ties its end to the caller's completion. A dialog deletes itself after closing, so
 * the list holds guarded pointers that turn null, and stale ones are dropped when the next dialog
 * is presented. The optional folder store is read before a dialog opens and updated on an accepted
 * open or a reported save.
 */
#include "views/qt/qt_file_dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QUrl>

#include <memory>

#include "platform/user_folders.h"
#include "studio/services/dialog_folders.h"

namespace zantoro {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QtFileDialogs::QtFileDialogs(std::function<QWidget*()> parent, QObject* owner)
    : QObject(owner), parent_(std::move(parent)) {}

// The deletes belong in the destructor body: this object is still a live QObject there, so the
// destroyed connection made in present still fires, while after the body it would be gone.
QtFileDialogs::~QtFileDialogs() {
    // Unanswered dialogs answer "cancelled" as they go.
    for (auto& dialog : dialogs_)
        if (dialog) delete dialog.data();
}

QStringList QtFileDialogs::nameFilters(const std::vector<FileDialogFilter>& filters) {
    QStringList lines;
    for (const auto& filter : filters) {
        QStringList patterns;
        for (const auto& pattern : filter.patterns) patterns << qt(pattern);
        // Both values go into one arg call, so a "%2" inside a filter's name stays as text instead
        // of being replaced by the patterns.
        lines << QStringLiteral("%1 (%2)").arg(qt(filter.name), patterns.join(QLatin1Char(' ')));
    }
    return lines;
}

void QtFileDialogs::openFile(OpenFileRequest request, Completion done) {
    auto* dialog = new QFileDialog(parent_ ? parent_() : nullptr);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setWindowTitle(qt(request.title));
    if (!request.acceptLabel.empty()) dialog->setLabelText(QFileDialog::Accept, qt(request.acceptLabel));
    if (!request.filters.empty()) dialog->setNameFilters(nameFilters(request.filters));
    dialog->setDirectory(startFolder(request.purpose, false));
    present(dialog, request.purpose, true, std::move(done));
}

void QtFileDialogs::saveFile(SaveFileRequest request, Completion done) {
    auto* dialog = new QFileDialog(parent_ ? parent_() : nullptr);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setWindowTitle(qt(request.title));
    if (!request.acceptLabel.empty()) dialog->setLabelText(QFileDialog::Accept, qt(request.acceptLabel));
    if (!request.filters.empty()) dialog->setNameFilters(nameFilters(request.filters));
    // Qt adds the suffix only to a name typed without one: with "wav", "take" becomes "take.wav".
    if (!request.defaultSuffix.empty()) dialog->setDefaultSuffix(qt(request.defaultSuffix));
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmsOverwrite);
    // The folder first: the suggested name is a name in it.
    dialog->setDirectory(startFolder(request.purpose, true));
    if (!request.suggestedName.empty()) dialog->selectFile(qt(request.suggestedName));
    // The folder is remembered once the file is written there (savedFileWritten), not on this answer: the
    // place may yet be refused.
    present(dialog, request.purpose, false, std::move(done));
}

void QtFileDialogs::savedFileWritten(FileDialogPurpose purpose, const std::filesystem::path& file) {
    if (folders_) folders_->remember(purpose, file);
}

QString QtFileDialogs::startFolder(FileDialogPurpose purpose, bool forSaving) const {
    // Never Qt's default, the process's working folder: a studio started from a shell would export there.
    std::filesystem::path folder;
    if (folders_) {
        folder =
            folders_->startFolder(purpose, forSaving ? DialogFolders::Kind::save : DialogFolders::Kind::open);
    } else if (auto music = userMusicFolder()) {
        folder = *music;
    } else {
        // Looking up the home folder can throw, and the root still gives the dialog an absolute
        // place to open.
        try {
            folder = userHomeDirectory();
        } catch (const std::exception&) {
            folder = "/";
        }
    }
    return QFile::decodeName(folder.string().c_str());
}

void QtFileDialogs::present(QFileDialog* dialog, FileDialogPurpose purpose, bool rememberChoice,
                            Completion done) {
    dialog->setObjectName(QStringLiteral("fileDialog"));
    dialog->setWindowModality(Qt::NonModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Shared by the answer and the dialog's end, so the completion runs exactly once.
    auto completion = std::make_shared<Completion>(std::move(done));
    auto answer = [completion](std::optional<std::filesystem::path> result) {
        if (!*completion) return;
        // The function is moved out and the shared slot emptied before it runs, so the destroyed
        // signal that follows an answer, or one raised inside the completion, finds nothing left
        // to call.
        Completion run = std::move(*completion);
        *completion = nullptr;
        run(std::move(result));
    };
    QPointer<QtFileDialogs> self(this);
    connect(dialog, &QDialog::finished, dialog, [dialog, answer, self, purpose, rememberChoice](int code) {
        std::optional<std::filesystem::path> chosen;
        if (code == QDialog::Accepted) {
            const QList<QUrl> urls = dialog->selectedUrls();
            // A remote choice leaves the result empty, so the caller hears the same as for a
            // cancel.
            if (!urls.isEmpty() && urls.front().isLocalFile())
                chosen = std::filesystem::path(QFile::encodeName(urls.front().toLocalFile()).toStdString());
        }
        // Remembered before the answer, so a completion that at once opens another dialog already
        // finds the folder store updated.
        if (chosen && rememberChoice && self && self->folders_) self->folders_->remember(purpose, *chosen);
        answer(std::move(chosen));
    });
    // Covers a dialog deleted without finishing, for example along with its parent window.
    connect(dialog, &QObject::destroyed, this, [answer] { answer(std::nullopt); });
    std::erase_if(dialogs_, [](const QPointer<QFileDialog>& d) { return d.isNull(); });
    dialogs_.emplace_back(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void QtFileDialogs::raiseOpenDialogs() {
    for (auto& dialog : dialogs_) {
        if (!dialog) continue;
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    }
}

std::vector<QFileDialog*> QtFileDialogs::openDialogs() const {
    std::vector<QFileDialog*> result;
    // A closed dialog can still have a live pointer while its deletion is pending, so visibility
    // is checked too.
    for (const auto& dialog : dialogs_)
        if (dialog && dialog->isVisible()) result.push_back(dialog.data());
    return result;
}

}  // namespace zantoro
