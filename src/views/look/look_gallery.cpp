// Gallery shots of the shared look: background, card, the button looks in every state and the icons.
#include <QPainter>

#include "localization/app_localization.h"
#include "views/gallery/gallery.h"
#include "views/look/action_buttons.h"
#include "views/look/icons.h"
#include "views/look/studio_look.h"
#include "views/look/typography.h"

namespace zantoro::views {
namespace {

QImage renderLookSheet(const gallery::ShotContext& context) {
    // The language has to be set before the buttons are built, since their titles are looked up as
    // they are created.
    AppLocalization::shared().setLanguage(context.languageId, false);
    const Appearance look = context.dark ? Appearance::dark : Appearance::light;
    // Lives on the stack and owns every widget below as its child, so they are all freed on
    // return.
    QWidget root;
    root.setLayoutDirection(context.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    applyStudioAppearance(&root, look);
    root.resize(760, 560);
    // Siblings stack in creation order: background first, then the card, then the buttons on top.
    auto* background = new StudioBackground(&root);
    background->setGeometry(root.rect());
    auto* card = new StudioCard(34, &root);
    card->setGeometry(40, 30, 680, 470);

    struct Row {
        ActionButtonKind kind;
        bool prominent;
        const char* title;  // text key
        const char* icon;
    };
    const Row rows[] = {{ActionButtonKind::primary, false, "export.export", "square.and.arrow.down"},
                        {ActionButtonKind::secondary, false, "common.reset", "arrow.counterclockwise"},
                        {ActionButtonKind::compact, true, "common.done", "checkmark"},
                        {ActionButtonKind::compact, false, "settings.copy", "doc.on.doc"}};
    int y = 60;
    for (const Row& row : rows) {
        int x = 70;
        for (int state = 0; state < 3; ++state) {  // enabled, pressed, disabled
            auto* button = new StudioActionButton(
                row.kind, QString::fromStdString(AppLocalization::shared().text(row.title)), &root);
            button->setProminent(row.prominent);
            button->setIconName(row.icon);
            button->setEnabled(state != 2);
            button->setDown(state == 1);
            // The size hint is read only after title, prominence and icon are set, so the geometry
            // fits the finished button.
            button->setGeometry(QRect(QPoint(x, y), button->sizeHint()));
            x += button->sizeHint().width() + 24;
        }
        // Rows start at y = 60, 126, 192 and 258, which leaves the space from 340 down to the
        // icons.
        y += 66;
    }
    // The window is never shown, so pending polish is applied here before rendering.
    root.ensurePolished();
    QImage image(root.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    root.render(&image);

    // The icon sheet below the buttons.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = SystemColor::primaryLabel.resolve(look);
    int i = 0;
    for (const std::string& name : iconNames()) {
        const int column = i % 18, line = i / 18;
        paintIcon(painter, QRectF(70 + column * 34, 340 + line * 34, 22, 22), name, ink);
        ++i;
    }
    return image;
}

ZANTORO_GALLERY_SHOT(lookSheet, "look-buttons-and-icons", renderLookSheet);

}  // namespace
}  // namespace zantoro::views
