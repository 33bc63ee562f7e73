/*
 * Builds a one-button message box in the interface language and runs it until the user closes it.
 * The texts are looked up while the box is built, so the language must be chosen before that. The
 * show function keeps this order and deletes the box afterwards.
 */
#include "app/library_in_use_window.h"

#include <QMessageBox>
#include <QPushButton>

#include "localization/app_language.h"
#include "localization/app_localization.h"
#include "localization/startup_language.h"
#include "platform/preferred_languages.h"
#include "platform/settings_store.h"

namespace zantoro {

namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

QMessageBox* makeLibraryInUseWindow(const AppLocalization& localization, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("libraryInUse"));
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(qt(localization.text("startup.libraryInUse.title")));
    box->setText(qt(localization.text("startup.libraryInUse.title")));
    box->setInformativeText(qt(localization.text("startup.libraryInUse.message")));
    QPushButton* ok = box->addButton(qt(localization.text("common.ok")), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    // Escape or closing the window counts as pressing OK.
    box->setEscapeButton(ok);
    // An ID that find() does not know gives null, and the box is then laid out left to right.
    const AppLanguage* language = AppLanguage::find(localization.currentLanguageID());
    box->setLayoutDirection(language && language->textDirection == AppLanguageTextDirection::rightToLeft
                                ? Qt::RightToLeft
                                : Qt::LeftToRight);
    return box;
}

void showLibraryInUseWindow(AppLocalization& localization, SettingsStore& settings,
                            const std::optional<std::vector<std::string>>& preferredLanguages) {
    // Without a list the system's languages are used; a given list is passed on even when it is
    // empty.
    chooseStartupLanguage(localization, settings,
                          preferredLanguages ? *preferredLanguages : preferredSystemLanguages());
    QMessageBox* box = makeLibraryInUseWindow(localization);
    box->exec();
    // The box was made without a parent, so nothing else would delete it.
    delete box;
}

}  // namespace zantoro
