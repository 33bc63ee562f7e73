#pragma once

#include <QString>
#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace zantoro {

class AppLocalization;

// The maker's contact page and support address.
QUrl contactPageURL();
QUrl supportMailURL();  // pre-addressed, with the subject "Zantoro Linux Support"
QString supportEmailAddress();

using UrlOpener = std::function<bool(const QUrl&)>;
// The system's opener (xdg-open and the like).
UrlOpener systemUrlOpener();

// Opens the contact page, or the user's mail program with the support address when the page cannot be
// opened. True when something was opened.
bool openSupportContact(const UrlOpener& open);

// The version of this build ("1.0.0" when the application has none set).
QString applicationVersionText();

// The about panel: the product name, the version and the localised version line with the support
// address. Non-modal; returns the panel, which deletes itself when closed.
QMessageBox* showAboutPanel(QWidget* parent, AppLocalization& localization);

// "Check for Updates": Zantoro never updates itself on Linux; the system's package manager does. Returns
// the message, which deletes itself when closed.
QMessageBox* showUpdateInformation(QWidget* parent, AppLocalization& localization);

}  // namespace zantoro
