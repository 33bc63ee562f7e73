#pragma once

#include <QObject>

class QSocketNotifier;

namespace zantoro {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread. The handler only writes one byte
// to a pipe (all a signal handler may safely do); the event loop reads it and emits `requested`. After
// the first request the default action is restored, so a second signal ends a shutdown that hangs.
// One instance per process.
class TerminationSignals final : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return notifier_ != nullptr; }

signals:
    void requested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zantoro
