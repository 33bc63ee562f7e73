#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <vector>

#include "studio/services/file_dialogs.h"

class QFileDialog;
class QWidget;

namespace zantoro {

class DialogFolders;

// Open and save dialogs that never block: each is shown non-modal and answers through its completion
// when the user confirms or cancels (also when the dialog is destroyed unanswered), exactly once.
// Only local files are answered.
class QtFileDialogs final : public QObject, public FileDialogs {
    Q_OBJECT
public:
    // `parent` gives the window the dialogs belong to (it may return null).
    explicit QtFileDialogs(std::function<QWidget*()> parent, QObject* owner = nullptr);
    ~QtFileDialogs() override;

    void openFile(OpenFileRequest request, Completion done) override;
    void saveFile(SaveFileRequest request, Completion done) override;
    void raiseOpenDialogs() override;
    void savedFileWritten(FileDialogPurpose purpose, const std::filesystem::path& file) override;

    // Where each dialog opens, and learns where an open dialog chose a file and where a saved file was
    // written. Without it dialogs open in the user's Music folder, else home.
    void setFolders(DialogFolders* folders) { folders_ = folders; }

    // The dialogs showing now (tests answer them).
    std::vector<QFileDialog*> openDialogs() const;

    // "Audio (*.wav *.mp3)" lines for Qt's name filter.
    static QStringList nameFilters(const std::vector<FileDialogFilter>& filters);

private:
    // `rememberChoice`: the chosen file's folder is where the next dialog of its purpose opens (an open
    // dialog; a save dialog's folder is kept only once its file is written).
    void present(QFileDialog* dialog, FileDialogPurpose purpose, bool rememberChoice, Completion done);
    QString startFolder(FileDialogPurpose purpose, bool forSaving) const;

    std::function<QWidget*()> parent_;
    DialogFolders* folders_ = nullptr;
    std::vector<QPointer<QFileDialog>> dialogs_;
};

}  // namespace zantoro
