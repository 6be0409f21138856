// SIGTERM and SIGHUP close the window the way its close button does: during
// a batch the file in hand stops and writes no part, and the batch ends there.
// Modal dialogs open at the time end first, as if cancelled.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <csignal>

class QSocketNotifier;

class StopSignals final : public QObject {
  public:
    // Installs the handlers; there is one StopSignals at a time.
    explicit StopSignals(QWidget& window);
    // Puts the handlers back that were there before.
    ~StopSignals() override;

  private:
    void Deliver();

    QPointer<QWidget> window_;
    int pipe_[2] = {-1, -1};
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previousTerm_ {};
    struct sigaction previousHangUp_ {};
};
