// Renders every registered gallery shot into the folder named by ZANTORO_GALLERY_DIR, in English, German
// and Arabic, light and dark (ZANTORO_GALLERY_ONLY picks shots by part of their name). Skipped without
// the folder: the gallery test already renders every shot.
#include <QDir>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <vector>

#include <cstdlib>

#include <gtest/gtest.h>

#include "views/gallery/gallery.h"
#include "views/support/views_test_environment.h"

namespace zantoro {
namespace {

TEST(GalleryFiles, WriteEveryShotInThreeLanguages) {
    const char* folder = std::getenv("ZANTORO_GALLERY_DIR");
    if (!folder) GTEST_SKIP() << "set ZANTORO_GALLERY_DIR to write the shots";
    const char* only = std::getenv("ZANTORO_GALLERY_ONLY");
    ASSERT_FALSE(gallery::shots().empty());
    for (const auto& shot : gallery::shots()) {
        if (only && shot.name.find(only) == std::string::npos) continue;
        // One sheet per shot with the six variants side by side (optionally a band of them, for looking at
        // tall shots: ZANTORO_GALLERY_BAND="top,height").
        std::vector<QImage> variants;
        std::vector<std::string> languages{"en", "de", "ar"};
        if (const char* list = std::getenv("ZANTORO_GALLERY_LANGUAGES")) {
            languages.clear();
            for (const QString& id : QString(list).split(',', Qt::SkipEmptyParts))
                languages.push_back(id.toStdString());
        }
        for (const std::string& language : languages) {
            for (bool dark : {false, true}) {
                const bool rtl = language == "ar" || language == "he" || language == "ur";
                gallery::ShotContext context{dark, language, rtl};
                const QImage image = shot.render(context);
                const QString name = QString("%1/%2-%3-%4.png")
                                         .arg(folder, QString::fromStdString(shot.name),
                                              QString::fromStdString(language), dark ? "dark" : "light");
                EXPECT_TRUE(image.save(name)) << name.toStdString();
                variants.push_back(image);
            }
        }
        int top = 0, band = 0;
        if (const char* spec = std::getenv("ZANTORO_GALLERY_BAND")) std::sscanf(spec, "%d,%d", &top, &band);
        int width = 0, height = 0;
        for (const QImage& v : variants) {
            width += v.width() + 8;
            height = std::max(height, band > 0 ? std::min(band, v.height() - top) : v.height());
        }
        QImage sheet(width, std::max(height, 1), QImage::Format_ARGB32);
        sheet.fill(Qt::gray);
        QPainter painter(&sheet);
        int x = 0;
        for (const QImage& v : variants) {
            painter.drawImage(QPoint(x, 0), v, QRect(0, band > 0 ? top : 0, v.width(), height));
            x += v.width() + 8;
        }
        painter.end();
        sheet.save(QString("%1/_sheet-%2.png").arg(folder, QString::fromStdString(shot.name)));
    }
}

}  // namespace
}  // namespace zantoro
