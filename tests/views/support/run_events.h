#pragma once

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace zantoro {

// Runs the event loop until `done` holds or ten seconds pass (a bound, not a timing: a loaded machine only
// takes longer to get there); tells whether it holds.
inline bool runEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

}  // namespace zantoro
