#include "views/qt/window_thread_fills.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <dlfcn.h>

#include <atomic>

namespace zantoro::views {
namespace {

std::atomic<bool> fillsOnWindowThread{false};

constexpr const char* kContainsSymbol = "_ZNK11QThreadPool8containsEPK7QThread";

using ContainsFunction = bool (*)(const QThreadPool*, const QThread*);

// Qt's own QThreadPool::contains, looked up once past this executable's definition.
ContainsFunction qtContains() {
    static const ContainsFunction function =
        reinterpret_cast<ContainsFunction>(dlsym(RTLD_NEXT, kContainsSymbol));
    return function;
}

bool isWindowThread(const QThread* thread) {
    const QCoreApplication* application = QCoreApplication::instance();
    return thread != nullptr && application != nullptr && application->thread() == thread;
}

}  // namespace

void keepRasterFillsOnTheWindowThread() {
    fillsOnWindowThread.store(true, std::memory_order_relaxed);
}

bool rasterFillsStayOnTheWindowThread() {
    // Qt's libraries reach the first definition in the process's lookup order: this one only if the
    // executable exports it (it does when it links this unit, as Qt's GUI library refers to the symbol).
    void* const first = dlsym(RTLD_DEFAULT, kContainsSymbol);
    return fillsOnWindowThread.load(std::memory_order_relaxed) && first != nullptr &&
           first != reinterpret_cast<void*>(qtContains());
}

}  // namespace zantoro::views

bool QThreadPool::contains(const QThread* thread) const {
    using namespace zantoro::views;
    if (fillsOnWindowThread.load(std::memory_order_relaxed) && this == QThreadPool::globalInstance() &&
        isWindowThread(thread))
        return true;
    const ContainsFunction original = qtContains();
    return original != nullptr && original(this, thread);
}
