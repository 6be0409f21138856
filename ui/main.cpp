// Start-up of the window program: the application object and its name, the
// one window, and the message loop.
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStringList>
#include <QtGlobal>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "form1.h"
#include "run_scan_setting.h"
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

constexpr const char* kHelp =
    "Usage: movrel [OPTION]... [PATH]...\n"
    "Opens the window of Movrel Convertor, which converts plain-text files into\n"
    "HTML documents through the template file movreld.txt of the current\n"
    "directory, or where there is none, ~/.config/movrel/movreld.txt. Each PATH\n"
    "goes into the list: a file as it is, a directory as the .txt files\n"
    "directly in it.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "  --             take every later argument as a PATH\n"
    "\n"
    "Qt's own options work too, such as -platform offscreen or -style fusion.\n"
    "movrel-cli converts without a window. See movrel(1).\n";

enum class S_Request { Window, Help, Version };

// --help and --version are answered before Qt is started, so they need no display.
S_Request S_ReadRequest(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") return S_Request::Help;
        if (argument == "--version") return S_Request::Version;
    }
    return S_Request::Window;
}

bool S_IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] != '\0';
}

// A platform or an X display named by the user is left to Qt, whatever it needs.
bool S_PlatformNamed(int argc, char** argv) {
    if (S_IsSet("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") break;
        if (argument == "-platform" || argument == "--platform" || argument == "-display" ||
            argument == "--display")
            return true;
    }
    return false;
}

void S_NoDisplay(const char* reason) {
    std::fprintf(stderr,
                 "movrel: no display: %s (open movrel in a desktop session, or run xvfb-run movrel)\n",
                 reason);
}

// While Qt connects to the display: its platform plugin's complaints are
// left out, and its fatal error, which would abort, becomes one line and a
// failure status.
void S_StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        const std::string reason = display != nullptr && display[0] != '\0'
                                       ? std::string("cannot connect to ") + display
                                       : std::string("no Qt platform plugin could be started");
        S_NoDisplay(reason.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (context.category != nullptr && std::strncmp(context.category, "qt.qpa.", 7) == 0) return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Out of memory at start-up, or escaping the window, ends the program with
// one line and a failure status instead of an abort.
int S_Main(int argc, char** argv) {
    switch (S_ReadRequest(argc, argv)) {
        case S_Request::Help:
            std::fputs(kHelp, stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        case S_Request::Version:
            std::puts("movrel (Movrel Convertor) 1.02");
            return std::fflush(stdout) == 0 ? 0 : 1;
        case S_Request::Window:
            break;
    }
    if (const movrel::RunScanSetting scan = movrel::RunScanSettingOfThisRun(); !scan.error.empty()) {
        std::fprintf(stderr, "movrel: %s\n", scan.error.c_str());
        return 1;
    }
    if (!S_PlatformNamed(argc, argv) && !S_IsSet("DISPLAY") && !S_IsSet("WAYLAND_DISPLAY")) {
        S_NoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return 1;
    }
    // Past a file-size limit a write must fail into "Fault: Writing", not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    qInstallMessageHandler(S_StartUpMessages);
    S_Application application(argc, argv);
    qInstallMessageHandler(nullptr);
    try {
        // The name shown outside the window; the window's caption is its own.
        QApplication::setApplicationName(QStringLiteral("Movrel Convertor v1.01"));
        TForm1 form;
        StopSignals stopSignals(form);
        form.show();
        // Qt has taken its own options out of argv; what is left are sources.
        QStringList paths;
        // A first "--" only ends the options.
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i) {
            if (!optionsEnded && std::strcmp(argv[i], "--") == 0) {
                optionsEnded = true;
                continue;
            }
            paths += QFile::decodeName(argv[i]);
        }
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
