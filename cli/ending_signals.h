// Ctrl-C, SIGTERM and SIGHUP end a run of the command line, a batch or a
// watch alike: the file in hand stops the way the window's Stop stops it (its
// temporaries go, its result line is told) and the run ends with 128 plus the
// signal's number.
#pragma once

#include <csignal>

namespace movrel {

// Catches the ending signals from now on, without SA_RESTART, so that a
// blocking call ends with EINTR and its caller looks at EndingSignal().
void CatchEndingSignals();

// The ending signal that came, 0 while none did.
int EndingSignal();

// For ConversionState::StopSignal: the file in hand stops once an ending
// signal came.
const volatile std::sig_atomic_t* EndingSignalFlag();

// Holds the ending signals back from now on, so that one that comes between
// a look at EndingSignal() and a wait is not lost; they come only while the
// returned mask is in force (for ppoll, or around a conversion).
sigset_t HoldEndingSignals();

// Lets them through (`letThrough` from HoldEndingSignals()) or holds them again.
void LetEndingSignalsThrough(const sigset_t& letThrough);
void HoldEndingSignalsAgain();

}  // namespace movrel
