/*
 * Holds the single QApplication of the process, built by the first qtApplication() call and
 * returned by later ones. A global googletest environment makes that call before the tests and
 * deletes the object after them.
 */
#include "views/support/qt_application.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace zantoro::testing {

namespace {
// QApplication keeps referring to argc and argv for as long as it lives, so they need static
// storage.
int argc = 1;
char arg0[] = "zantoro_views_tests";
char* argv[] = {arg0, nullptr};
QApplication* app = nullptr;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override { qtApplication(); }
    void TearDown() override {
        delete app;
        app = nullptr;
    }
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new QtEnvironment);
}  // namespace

QApplication& qtApplication() {
    if (app == nullptr) {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app = new QApplication(argc, argv);
    }
    return *app;
}

}  // namespace zantoro::testing
