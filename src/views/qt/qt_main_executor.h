#pragma once

#include <QObject>

#include "runtime/main_executor.h"

namespace zantoro {

// The application's MainExecutor: posted actions run on the event loop of the thread that owns the
// executor (the main thread), in the order posted, one event-loop turn later. Safe to post from any
// thread. Actions still queued when the executor goes away are destroyed without running.
class QtMainExecutor final : public QObject, public MainExecutor {
    Q_OBJECT
public:
    explicit QtMainExecutor(QObject* parent = nullptr) : QObject(parent) {}

    void post(std::function<void()> action) override;
};

}  // namespace zantoro
