#include "stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <cerrno>

namespace {

// A signal handler has no context but this: the end of the pipe it writes
// to, so the window acts on the signal from its event loop, not in the handler.
volatile std::sig_atomic_t g_signalPipe = -1;

void S_OnStopSignal(int signal) {
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    if (g_signalPipe >= 0) {
        const ssize_t ignored = ::write(g_signalPipe, &byte, 1);
        static_cast<void>(ignored);
    }
    errno = saved;
}

// A modal dialog runs an event loop of its own, which closing the window
// behind it does not end: each is ended as if cancelled, the topmost first.
void S_CancelModalDialogs() {
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal) return;  // it would not go
    }
}

}  // namespace

StopSignals::StopSignals(QWidget& window) : window_(&window) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_signalPipe = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::Deliver);
    // Without SA_RESTART, so a blocking wait sees EINTR.
    struct sigaction action {};
    action.sa_handler = S_OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, &previousTerm_);
    sigaction(SIGHUP, &action, &previousHangUp_);
}

StopSignals::~StopSignals() {
    if (pipe_[0] < 0) return;
    sigaction(SIGTERM, &previousTerm_, nullptr);
    sigaction(SIGHUP, &previousHangUp_, nullptr);
    g_signalPipe = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void StopSignals::Deliver() {
    char bytes[64];
    while (::read(pipe_[0], bytes, sizeof bytes) > 0) {
    }
    S_CancelModalDialogs();
    if (window_ != nullptr) window_->close();
}
