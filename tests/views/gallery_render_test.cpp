// Renders every registered gallery shot into the folder named by ZANTORO_GALLERY_DIR, in English, German
// and Arabic, light and dark (ZANTORO_GALLERY_ONLY picks shots by part of their name). Skipped without
// the folder: the gallery test already renders every shot.
#include <QDir>
#include <QImage>

#include <cstdlib>

#include <gtest/gtest.h>

#include "views/gallery/gallery.h"
#include "views/inspector/inspector_view.h"
#include "views/overlay/export_progress_overlay.h"
#include "views/sidebar/library_sidebar.h"
#include "views/stage/stage_cards.h"
#include "views/support/views_test_environment.h"

namespace zantoro {
namespace {

TEST(GalleryFiles, WriteEveryShotInThreeLanguages) {
    {
        // Keep the views whose shots live beside them in this program.
        VirtualClock clock;
        ManualScheduler scheduler(clock);
        views::InspectorView inspector(clock, scheduler);
        views::ExportProgressOverlay overlay(nullptr);
        views::HeroTrackCard hero;
        views::DeckCard deck;
        views::LibrarySidebar sidebar;
    }
    const char* folder = std::getenv("ZANTORO_GALLERY_DIR");
    if (!folder) GTEST_SKIP() << "set ZANTORO_GALLERY_DIR to write the shots";
    const char* only = std::getenv("ZANTORO_GALLERY_ONLY");
    ASSERT_FALSE(gallery::shots().empty());
    for (const auto& shot : gallery::shots()) {
        if (only && shot.name.find(only) == std::string::npos) continue;
        for (const char* language : {"en", "de", "ar"}) {
            for (bool dark : {false, true}) {
                gallery::ShotContext context{dark, language, std::string(language) == "ar"};
                const QImage image = shot.render(context);
                const QString name =
                    QString("%1/%2-%3-%4.png")
                        .arg(folder, QString::fromStdString(shot.name), language, dark ? "dark" : "light");
                EXPECT_TRUE(image.save(name)) << name.toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace zantoro
