/*
 * Puts a widget inside a temporary background window that stays off the screen, lets it settle,
 * shows the window to an optional inspector and grabs it. Texts are fixed when a widget is built,
 * so prepareShot() has to run before that and renderShot() after it.
 */
#include "views/controls/gallery_host.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "localization/app_localization.h"
#include "views/look/studio_look.h"
#include "views/look/studio_palette.h"

namespace zantoro::views {

namespace {
class ShotBackground : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintStudioBackground(p, QRectF(rect()), appearanceOf(this), layoutDirection() == Qt::RightToLeft);
    }
};
}  // namespace

// Returned by reference so setShotInspector() can replace the stored function; an empty one tests
// false in renderShot() and is skipped.
std::function<void(QWidget*)>& shotInspector() {
    static std::function<void(QWidget*)> inspect;
    return inspect;
}

void setShotInspector(std::function<void(QWidget* host)> inspect) {
    shotInspector() = std::move(inspect);
}

void prepareShot(const gallery::ShotContext& context) {
    AppLocalization::shared().setLanguage(context.languageId, false);
}

QImage renderShot(const gallery::ShotContext& context, QWidget* content, QSize size, int margin,
                  const std::function<void(QWidget*)>& settle) {
    // Becomes the content's parent and lives on the stack, so the content is deleted on return and
    // callers must not use it afterwards.
    ShotBackground host;
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.setLayoutDirection(context.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    applyStudioAppearance(&host, context.dark ? Appearance::dark : Appearance::light);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(margin, margin, margin, margin);
    content->setParent(&host);
    content->setLayoutDirection(host.layoutDirection());
    layout->addWidget(content);
    host.resize(size);
    host.show();
    host.layout()->activate();
    QApplication::processEvents();
    // The layout is already applied here, so settle sees real sizes; the second round of events
    // applies what it changed before the inspector looks.
    if (settle) {
        settle(content);
        QApplication::processEvents();
    }
    if (shotInspector()) shotInspector()(&host);
    if (!context.image) return QImage();
    QImage image = host.grab().toImage();
    host.hide();
    return image;
}

}  // namespace zantoro::views
