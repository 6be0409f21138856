// movrel-window-batch: times the window's batch. Opens the main window
// (offscreen unless a platform is chosen), lists the given sources as the
// open dialog would, chooses OUTDIR as the folder chooser would, clicks Convert
// and prints the seconds the batch took; the window's start is not counted.
//   movrel-window-batch OUTDIR FILE...
// The configuration movreld.txt is read from the current directory, as ever.
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "form1.h"

namespace {

// Answers the window's dialogs with the command line's choices.
class S_GivenChoices final : public FileDialogs {
  public:
    QStringList sources;
    QString destination;

    QStringList ChooseSources(QFileDialog&) override { return sources; }
    QString ChooseDestination(QFileDialog&) override { return destination; }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: movrel-window-batch OUTDIR FILE...\n", stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    S_GivenChoices choices;
    // The folder chooser gives the folder itself.
    choices.destination = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    for (int i = 2; i < argc; ++i)
        choices.sources += QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[i]));

    TForm1 form(&choices);
    form.show();
    form.B_InputClick();
    form.B_OutputClick();
    QApplication::processEvents();

    const auto start = std::chrono::steady_clock::now();
    form.B_DoItClick();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    // Every listed source must have converted, or the time means nothing.
    const auto* list = form.findChild<QPlainTextEdit*>(QStringLiteral("InputFiles"));
    const QStringList lines = list ? list->toPlainText().split(QLatin1Char('\n')) : QStringList();
    qsizetype done = 0;
    for (const QString& line : lines)
        done += line.startsWith(QLatin1String("::")) && line.contains(QLatin1String(": Ok")) ? 1 : 0;
    if (done != argc - 2) {
        std::fprintf(stderr, "movrel-window-batch: %lld of %d sources converted\n",
                     static_cast<long long>(done), argc - 2);
        return 1;
    }
    std::printf("%.6f\n", took.count());
    return 0;
}
