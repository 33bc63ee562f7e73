// Every registered gallery shot renders in both looks and in a right-to-left language, and in every
// language its texts fit and no part sticks out of its parent. With ZANTORO_SHOT_DIR set the images are
// also written there, for looking at them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "localization/app_language.h"
#include "localization/app_localization.h"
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

// Long translations (German, Finnish), other scripts and right to left: each shot laid out in every
// language, its texts measured against their widgets and painted once to find the texts its widgets
// shorten; no image is made. One case per shot, so the shots are checked side by side.
class ShotLayout : public testing::TestWithParam<std::string> {};

TEST_P(ShotLayout, InEveryLanguageEveryTextFitsAndNothingSticksOut) {
    const auto shot = std::find_if(gallery::shots().begin(), gallery::shots().end(),
                                   [&](const gallery::Shot& s) { return s.name == GetParam(); });
    ASSERT_NE(shot, gallery::shots().end());
    LayoutFindings findings;
    std::string current;
    setShotInspector([&](QWidget* host) { findings.check(current, host); });
    for (const AppLanguage& language : AppLanguage::supportedLanguages()) {
        current = language.id;
        gallery::ShotContext context{false, language.id,
                                     language.textDirection == AppLanguageTextDirection::rightToLeft};
        context.image = false;
        shot->render(context);
    }
    setShotInspector({});
    AppLocalization::shared().setLanguage("en", false);
    EXPECT_TRUE(findings.empty()) << findings.report();
}

std::vector<std::string> shotNames() {
    std::vector<std::string> names;
    for (const gallery::Shot& shot : gallery::shots()) names.push_back(shot.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(EveryShot, ShotLayout, testing::ValuesIn(shotNames()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace zantoro::views
