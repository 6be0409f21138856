// Start-up of the window program: the application object and its name, the
// one window, and the message loop.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>

#include "form1.h"
#include "stop_signals.h"

namespace {

// An exception cannot travel through Qt's event loop, so one that a handler
// lets escape is caught where the loop delivers the event: the loop then ends
// and start-up shows the error like one of its own.
class S_Application final : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            closeAllWindows();
            exit(1);
            return false;
        } catch (const std::exception& error) {
            if (!escaped) escaped = QString::fromLocal8Bit(error.what());
            closeAllWindows();  // a batch in hand stops at its current file
            exit(0);
            return false;
        }
    }

    std::optional<QString> escaped;
    bool outOfMemory = false;  // no memory to show a message box with
};

// Out of memory at start-up, or escaping the window, ends the program with
// one line and a failure status instead of an abort.
int S_Main(int argc, char** argv) {
    // Past a file-size limit a write must fail into "Fault: Writing", not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    S_Application application(argc, argv);
    try {
        // The name shown outside the window; the window's caption is its own.
        QApplication::setApplicationName(QStringLiteral("Movrel Convertor v1.01"));
        TForm1 form;
        StopSignals stopSignals(form);
        form.show();
        // Qt has taken its own options out of argv; what is left are sources.
        QStringList paths;
        for (int i = 1; i < argc; ++i) paths += QFile::decodeName(argv[i]);
        form.Start(paths);
        // A stop signal during the start-up question closed the window
        // before the loop ran, when ending the loop would do nothing.
        if (form.isVisible()) QApplication::exec();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        application.escaped = QString::fromLocal8Bit(error.what());
    }
    if (application.outOfMemory) throw std::bad_alloc();
    if (application.escaped)
        QMessageBox::critical(nullptr, QApplication::applicationName(), *application.escaped);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return S_Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("movrel: out of memory\n", stderr);
        return 1;
    }
}
