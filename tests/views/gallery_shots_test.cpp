// Every registered gallery shot renders in both looks and in a right-to-left language. With
// ZANTORO_SHOT_DIR set the images are also written there, for looking at them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cstdlib>

#include "views/gallery/gallery.h"

namespace zantoro::views {
namespace {

TEST(GalleryShotsTest, EveryShotRendersInBothLooksAndRightToLeft) {
    const char* dir = std::getenv("ZANTORO_SHOT_DIR");
    if (dir != nullptr) QDir().mkpath(QString::fromUtf8(dir));
    ASSERT_FALSE(gallery::shots().empty());
    for (const gallery::Shot& shot : gallery::shots()) {
        for (const auto& [dark, language, rtl] :
             {std::tuple{false, "en", false}, std::tuple{true, "en", false}, std::tuple{false, "ar", true}}) {
            SCOPED_TRACE(shot.name + (dark ? " dark" : " light") + " " + language);
            gallery::ShotContext context{dark, language, rtl};
            const QImage image = shot.render(context);
            ASSERT_FALSE(image.isNull());
            EXPECT_GT(image.width(), 16);
            EXPECT_GT(image.height(), 16);
            if (dir != nullptr) {
                const QString name = QString::fromStdString(shot.name) + (dark ? "-dark" : "-light") +
                                     (rtl ? QStringLiteral("-") + QString::fromUtf8(language) : QString()) +
                                     ".png";
                image.save(QDir(QString::fromUtf8(dir)).filePath(name));
            }
        }
    }
}

}  // namespace
}  // namespace zantoro::views
