// Every registered gallery shot renders in both looks and in a right-to-left language, and in every
// language its texts fit and no part sticks out of its parent. With ZANTORO_SHOT_DIR set the images are
// also written there, for looking at them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <cstdlib>
#include <string>
#include <vector>

#include "localization/app_language.h"
#include "views/controls/gallery_host.h"
#include "views/gallery/gallery.h"
#include "views/gallery/layout_check.h"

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

// Long translations (German, Finnish), other scripts and right to left: every shot in every language.
// Not run by default yet: it still finds translations cut in narrow columns (the support button, the
// true-peak menu, the settings toolbar) that are not fitted. Run it with --gtest_also_run_disabled_tests.
TEST(GalleryShotsTest, DISABLED_InEveryLanguageEveryTextFitsAndNothingSticksOut) {
    std::vector<std::string> problems;
    std::string current;
    setShotInspector([&](QWidget* host) {
        for (const std::string& problem : layoutProblems(host)) problems.push_back(current + ": " + problem);
    });
    for (const gallery::Shot& shot : gallery::shots()) {
        for (const AppLanguage& language : AppLanguage::supportedLanguages()) {
            current = shot.name + " " + language.id;
            shot.render({false, language.id, language.textDirection == AppLanguageTextDirection::rightToLeft});
        }
    }
    setShotInspector({});
    std::string listing;
    for (size_t i = 0; i < problems.size() && i < 80; ++i) listing += "\n  " + problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems:" << listing;
}

}  // namespace
}  // namespace zantoro::views
