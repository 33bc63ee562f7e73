// Renders every registered gallery shot this test program links (the views it tests) into the folder
// named by ZANTORO_GALLERY_DIR, in English, German and Arabic, light and dark. Without the variable it
// only checks that each shot renders a non-empty image in English.
#include <QDir>
#include <QImage>

#include <cstdlib>

#include <gtest/gtest.h>

#include "views/gallery/gallery.h"
#include "views/inspector/inspector_view.h"
#include "views/support/views_test_environment.h"

namespace zantoro {
namespace {

TEST(Gallery, ShotsRender) {
    {
        // Keep the views whose shots live beside them in this program.
        VirtualClock clock;
        ManualScheduler scheduler(clock);
        views::InspectorView inspector(clock, scheduler);
    }
    const char* folder = std::getenv("ZANTORO_GALLERY_DIR");
    const char* only = std::getenv("ZANTORO_GALLERY_ONLY");
    ASSERT_FALSE(gallery::shots().empty());
    for (const auto& shot : gallery::shots()) {
        if (only && shot.name.find(only) == std::string::npos) continue;
        if (!folder) {
            const QImage image = shot.render(gallery::ShotContext{});
            EXPECT_FALSE(image.isNull()) << shot.name;
            continue;
        }
        for (const char* language : {"en", "de", "ar"}) {
            for (bool dark : {false, true}) {
                gallery::ShotContext context{dark, language, std::string(language) == "ar"};
                const QImage image = shot.render(context);
                const QString name = QString("%1/%2-%3-%4.png")
                                         .arg(folder, QString::fromStdString(shot.name), language,
                                              dark ? "dark" : "light");
                EXPECT_TRUE(image.save(name)) << name.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace zantoro
