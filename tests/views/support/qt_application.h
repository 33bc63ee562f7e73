#pragma once

// The widget tests share one QApplication, created before the first test and destroyed after the last
// (QT_QPA_PLATFORM=offscreen is set by the test runner).
class QApplication;

namespace zantoro::testing {
QApplication& qtApplication();
}
