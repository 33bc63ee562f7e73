/*
 * Supplies the contact addresses, the version text and two information boxes. Both boxes come from
 * makeMessage, which tells them apart by object name, so about and updates can be open side by
 * side. The update box only shows localised text; no check is made here. openSupportContact takes
 * its opener as an argument, so the caller decides how a URL is opened.
 */
#include "app/support_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "localization/app_localization.h"

namespace zantoro {
namespace {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// Without a parent there is nothing to search, so each call makes a new box.
QMessageBox* makeMessage(QWidget* parent, const QString& objectName, const QString& title,
                         const QString& text, const QString& detail, const QString& okText) {
    // One panel of a kind: asking again brings the open one forward (in the current language).
    if (parent) {
        for (auto* open : parent->findChildren<QMessageBox*>(objectName, Qt::FindDirectChildrenOnly)) {
            // A closed box can remain a child until its deferred deletion runs; it is passed over
            // and a new one made.
            if (!open->isVisible()) continue;
            open->setWindowTitle(title);
            open->setText(text);
            open->setInformativeText(detail);
            // The box gets a single button below, so the first one is OK.
            if (!open->buttons().isEmpty()) open->buttons().first()->setText(okText);
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setInformativeText(detail);
    // setTextFormat covers the main text only. The informative text has its own label, which Qt
    // creates in setInformativeText, so this lookup has to come after that call.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->addButton(okText, QMessageBox::AcceptRole);
    box->show();
    return box;
}

}  // namespace

QString supportEmailAddress() {
    return QStringLiteral("support@zantoro.app");
}

QUrl contactPageURL() {
    return QUrl(QStringLiteral("https://zantoro.app/contact"));
}

QUrl supportMailURL() {
    return QUrl(QStringLiteral("mailto:support@zantoro.app?subject=Zantoro%20Linux%20Support"));
}

UrlOpener systemUrlOpener() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool openSupportContact(const UrlOpener& open) {
    // The mail address is tried only when the opener returns false for the page. The opener must
    // not be empty, as calling it would throw.
    if (open(contactPageURL())) return true;
    return open(supportMailURL());
}

QString applicationVersionText() {
    QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

QMessageBox* showAboutPanel(QWidget* parent, AppLocalization& localization) {
    const QString version = applicationVersionText();
    // The version replaces the placeholder in the translated line; the support address follows on
    // a line of its own.
    const QString versionLine = qt(localization.text("about.version", {{"version", version.toStdString()}}));
    return makeMessage(parent, QStringLiteral("aboutPanel"), qt(localization.text("menu.about")),
                       QStringLiteral("Zantoro"), versionLine + QLatin1Char('\n') + supportEmailAddress(),
                       qt(localization.text("common.ok")));
}

QMessageBox* showUpdateInformation(QWidget* parent, AppLocalization& localization) {
    return makeMessage(
        parent, QStringLiteral("updateInformation"), qt(localization.text("menu.checkForUpdates")),
        qt(localization.text("updates.packageManager.title")),
        qt(localization.text("updates.packageManager.message")), qt(localization.text("common.ok")));
}

}  // namespace zantoro
