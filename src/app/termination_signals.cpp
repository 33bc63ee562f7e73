/*
 * Carries termination signals from the handler to the Qt event loop through a pipe. The
 * constructor opens the pipe before it installs the handler that writes to it, readPipe empties it
 * and emits requested, and the destructor takes everything down in reverse.
 */
#include "app/termination_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>

namespace zantoro {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
// Global because a signal handler receives no object; -1 means no pipe is open.
int gPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signalNumber) {
    // write() can change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Non-blocking: with the pipe full a request is already pending.
    [[maybe_unused]] ssize_t written = ::write(gPipe[1], &byte, 1);
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (gPipe[0] >= 0) return;  // another instance owns the signals
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    if (!notifier_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Before the pipe closes, so a late signal does not write to a closed descriptor.
    for (int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
    delete notifier_;
    notifier_ = nullptr;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TerminationSignals::readPipe() {
    unsigned char byte = 0;
    // Waiting bytes merge into one request that carries the last signal: SIGINT (2), then SIGTERM
    // (15), gives 15. Zero means nothing was read.
    int last = 0;
    while (::read(gPipe[0], &byte, 1) == 1) last = byte;
    if (last == 0) return;
    // A second signal while the first one's shutdown runs ends the process the default way.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals) ::sigaction(signalNumber, &action, nullptr);
    emit requested(last);
}

}  // namespace zantoro
