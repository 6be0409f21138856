/*
 * Records the latest ending signal in one flag that callers poll, while the signal mask decides
 * when the handler may run. A later signal overwrites an earlier one, and nothing here resets the
 * flag.
 */
#include "ending_signals.h"

namespace movrel {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The signal that came, 0 until one does. A handler may set no more than this.
volatile std::sig_atomic_t g_endingSignal = 0;

void S_OnEndingSignal(int signal) {
    g_endingSignal = signal;
}

sigset_t S_EndingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kEndingSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void CatchEndingSignals() {
    struct sigaction action {};
    action.sa_handler = S_OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    for (const int signal : kEndingSignals) sigaction(signal, &action, nullptr);
}

int EndingSignal() {
    return g_endingSignal;
}

const volatile std::sig_atomic_t* EndingSignalFlag() {
    return &g_endingSignal;
}

sigset_t HoldEndingSignals() {
    const sigset_t ending = S_EndingSet();
    sigset_t letThrough;
    sigprocmask(SIG_BLOCK, &ending, &letThrough);
    // Taken out even if the process started with them blocked, or the returned mask would never
    // let one through.
    for (const int signal : kEndingSignals) sigdelset(&letThrough, signal);
    return letThrough;
}

void LetEndingSignalsThrough(const sigset_t& letThrough) {
    // Replaces the whole mask. A signal held until now is delivered before this returns, so
    // EndingSignal() can be asked right after.
    sigprocmask(SIG_SETMASK, &letThrough, nullptr);
}

void HoldEndingSignalsAgain() {
    const sigset_t ending = S_EndingSet();
    sigprocmask(SIG_BLOCK, &ending, nullptr);
}

}  // namespace movrel
