#include "views/qt/qt_main_executor.h"

namespace zantoro {

void QtMainExecutor::post(std::function<void()> action) {
    // Queued even on the owner thread: a post from inside an action runs after the current one returns.
    QMetaObject::invokeMethod(
        this,
        [action = std::move(action)]() mutable {
            auto run = std::move(action);
            run();
        },
        Qt::QueuedConnection);
}

}  // namespace zantoro
