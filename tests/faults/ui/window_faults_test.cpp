// The window under load and abuse: a list of 10,000 files, Stop clicked again
// and again, and the window closed (and destroyed) in the middle of a batch.
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <functional>
#include <memory>

#include "engine.h"
#include "form1.h"
#include "stop_signals.h"
#include "window_test.h"

namespace {

const QByteArray kTemplates =
    "[Document.Begin]\n<html>\n[/Document.Begin]\n"
    "[Document.End]\n</html>\n[/Document.End]\n"
    "[EOF.Marker]\n----\n[/EOF.Marker]\n";

// What every complete document of these templates ends with.
const QByteArray kDocumentEnd = "</html>\r\n";

class NoDialogs final : public FileDialogs {
  public:
    QStringList ChooseSources(QFileDialog&) override { return {}; }
    QString ChooseDestination(QFileDialog&) override { return {}; }
};

// Each dialog opens modal under a stop signal raised just before; one the
// signal leaves open is ended after a while, so the test fails, not hangs.
class SignalledDialogs final : public FileDialogs {
  public:
    explicit SignalledDialogs(int signal) : signal_(signal) {}
    QStringList ChooseSources(QFileDialog& OpenD) override { return Run(OpenD), QStringList(); }
    QString ChooseDestination(QFileDialog& SaveD) override { return Run(SaveD), QString(); }
    TemplateCopy OfferTemplates(QWidget& window, const QString&, const QString&, const QString&) override {
        QMessageBox box(QMessageBox::Question, {}, QStringLiteral("Copy?"),
                        QMessageBox::Yes | QMessageBox::No, &window);
        Run(box);
        return TemplateCopy::NotNow;
    }
    int opened = 0;
    int outlived = 0;

  private:
    void Run(QDialog& dialog) {
        ++opened;
        ::raise(signal_);
        QTimer::singleShot(5000, &dialog, [this, &dialog] {
            ++outlived;
            dialog.done(QDialog::Rejected);
        });
        dialog.exec();
    }
    int signal_;
};

using movrel::testing::Child;

// A source long enough that converting it takes many servings of the window.
QByteArray LongSource() {
    QByteArray text;
    for (int i = 0; i < 200000; ++i) text += "a line of some words\n";
    return text;
}

}  // namespace

class WindowFaultsTest : public movrel::testing::WindowTest {
    Q_OBJECT

  private:
    NoDialogs dialogs_;

  private slots:
    void initTestCase() { QGuiApplication::setQuitOnLastWindowClosed(false); }

    void init() {
        EnterFreshFolder(kTemplates);
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
    }

    void cleanup() { LeaveFolder(); }

    // Every line gets its own result, one in a hundred a fault for a file
    // that is not there, and the window is usable again afterwards.
    void listOfTenThousandFiles() {
        QStringList sources, results;
        for (int i = 0; i < 10000; ++i) {
            const QString name = QStringLiteral("f%1").arg(i, 5, 10, QLatin1Char('0'));
            const QString path = Path(name + ".txt");
            if (i % 100 == 99) {
                results += "::" + name + ": Fault: Reading " + path;
            } else {
                Write(name + ".txt", "line " + QByteArray::number(i));
                results += "::" + name + ": Ok";
            }
            sources += path;
        }
        TForm1 form(&dialogs_);
        auto& list = Child<QPlainTextEdit>(form, "InputFiles");
        auto& doIt = Child<QPushButton>(form, "B_DoIt");
        list.setPlainText(sources.join('\n'));
        Child<QLineEdit>(form, "O_Edit").setText(QStringLiteral("out"));

        doIt.click();
        QCOMPARE(list.toPlainText(), results.join('\n'));
        QCOMPARE(QDir(Path("out")).entryList(QDir::Files).size(), 9900);
        QCOMPARE(Read("out/f09998.htm"), "<html>\r\n\r\nline 9998\r\n</html>\r\n");
        QCOMPARE(doIt.text(), QStringLiteral("Convert"));
        QVERIFY(!list.isReadOnly());
    }

    // A hundred clicks that all arrive at once stop the file in hand, once:
    // the files after it convert, and no click is left over to start a batch.
    void stopClickedManyTimesAtOnce() {
        Write(QStringLiteral("long.txt"), LongSource());
        Write(QStringLiteral("b.txt"), "b");
        Write(QStringLiteral("out/long.htm"), "earlier");
        TForm1 form(&dialogs_);
        auto& list = Child<QPlainTextEdit>(form, "InputFiles");
        auto& doIt = Child<QPushButton>(form, "B_DoIt");
        list.setPlainText(Path("long.txt") + '\n' + Path("b.txt") + '\n');
        Child<QLineEdit>(form, "O_Edit").setText(QStringLiteral("out"));

        for (int i = 0; i < 100; ++i) QTimer::singleShot(0, &doIt, [&doIt] { doIt.click(); });
        doIt.click();
        QCOMPARE(list.toPlainText(), QStringLiteral("::long: Stopped\n::b: Ok\n"));
        QCoreApplication::processEvents();
        QCOMPARE(list.toPlainText(), QStringLiteral("::long: Stopped\n::b: Ok\n"));
        QCOMPARE(Read("out/long.htm"), QByteArray("earlier"));
        QCOMPARE(Read("out/b.htm"), "<html>\r\n\r\nb\r\n</html>\r\n");
        QCOMPARE(doIt.text(), QStringLiteral("Convert"));
    }

    // Stop clicked at every serving of the window: each file either stopped,
    // keeping its earlier document, or finished with a whole one; the batch
    // still comes to its end.
    void stopClickedAtEveryServing() {
        const QByteArray source = LongSource();
        QStringList sources;
        for (const char* name : {"one", "two", "three"}) {
            Write(QString::fromLatin1(name) + ".txt", source);
            Write("out/" + QString::fromLatin1(name) + ".htm", "earlier");
            sources += Path(QString::fromLatin1(name) + ".txt");
        }
        TForm1 form(&dialogs_);
        auto& list = Child<QPlainTextEdit>(form, "InputFiles");
        auto& doIt = Child<QPushButton>(form, "B_DoIt");
        list.setPlainText(sources.join('\n'));
        Child<QLineEdit>(form, "O_Edit").setText(QStringLiteral("out"));
        int clicks = 0;
        QTimer clicker;
        clicker.setInterval(0);
        connect(&clicker, &QTimer::timeout, &doIt, [&] {
            ++clicks;
            doIt.click();
        });
        clicker.start();

        doIt.click();
        clicker.stop();
        QVERIFY(clicks > 1);
        const QStringList lines = list.toPlainText().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("::one: Stopped"));
        int index = 0;
        for (const QString& name : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            const QString line = lines[index++];
            const QByteArray document = Read("out/" + name + ".htm");
            if (line == "::" + name + ": Stopped") {
                QCOMPARE(document, QByteArray("earlier"));
            } else {
                QCOMPARE(line, "::" + name + ": Ok");
                QVERIFY(document.endsWith(kDocumentEnd));
            }
        }
        QCOMPARE(doIt.text(), QStringLiteral("Convert"));
    }

    // SIGTERM or SIGHUP during a batch closes the window as its close button
    // does: the file in hand stops, keeping its earlier document and leaving
    // no temporary, and the batch ends there.
    void stopSignalDuringBatch() {
        Write(QStringLiteral("long.txt"), LongSource());
        Write(QStringLiteral("b.txt"), "b");
        for (const int signal : {SIGTERM, SIGHUP}) {
            Write(QStringLiteral("out/long.htm"), "earlier");
            TForm1 form(&dialogs_);
            StopSignals stopSignals(form);
            form.show();
            auto& list = Child<QPlainTextEdit>(form, "InputFiles");
            list.setPlainText(Path("long.txt") + '\n' + Path("b.txt"));
            Child<QLineEdit>(form, "O_Edit").setText(QStringLiteral("out"));

            // The signal waits in the pipe until the batch first serves the window.
            ::raise(signal);
            Child<QPushButton>(form, "B_DoIt").click();
            QCOMPARE(list.toPlainText(), "::long: Stopped\n" + Path("b.txt"));
            QVERIFY(!form.isVisible());
            QCOMPARE(Read("out/long.htm"), QByteArray("earlier"));
            QCOMPARE(QDir(Path("out")).entryList(QDir::Files | QDir::Hidden), QStringList{"long.htm"});
        }
    }

    // A stop signal while a modal dialog is open (a file chooser, the
    // start-up question) ends the dialog as cancelled, and the window.
    void stopSignalDuringModalDialog() {
        QVERIFY(QFile::remove(Path("movreld.txt")));  // so the start-up question is asked
        for (const int signal : {SIGTERM, SIGHUP}) {
            const std::function<void(TForm1&)> opens[] = {
                [](TForm1& form) { form.B_InputClick(); },
                [](TForm1& form) { form.B_OutputClick(); },
                [](TForm1& form) { form.Start({}); },
            };
            for (const auto& open : opens) {
                SignalledDialogs dialogs(signal);
                TForm1 form(&dialogs);
                StopSignals stopSignals(form);
                form.show();
                open(form);
                QCOMPARE(dialogs.opened, 1);
                QCOMPARE(dialogs.outlived, 0);
                QVERIFY(!form.isVisible());
            }
        }
    }

    // The window closed during a batch, and so destroyed: the batch ends at
    // the file in hand, and the engine no longer calls into the dead window.
    void windowClosedAndDestroyedDuringBatch() {
        Write(QStringLiteral("long.txt"), LongSource());
        Write(QStringLiteral("b.txt"), "b");
        Write(QStringLiteral("out/long.htm"), "earlier");
        QPointer<TForm1> form = new TForm1(&dialogs_);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        auto& list = Child<QPlainTextEdit>(*form, "InputFiles");
        list.setPlainText(Path("long.txt") + '\n' + Path("b.txt"));
        Child<QLineEdit>(*form, "O_Edit").setText(QStringLiteral("out"));

        QTimer::singleShot(0, form, [&form] { form->close(); });
        Child<QPushButton>(*form, "B_DoIt").click();
        QVERIFY(form != nullptr);
        QCOMPARE(list.toPlainText(), "::long: Stopped\n" + Path("b.txt"));
        QCOMPARE(Read("out/long.htm"), QByteArray("earlier"));
        QVERIFY(!QFile::exists(Path("out/b.htm")));

        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(form == nullptr);
        // Nothing the window left behind follows a conversion that comes after it.
        movrel::ConversionState state;
        const auto templates = std::make_unique<movrel::TemplateSet>();
        QCOMPARE(movrel::ConvertFile({state, *templates}, "long.txt", "out/long").StatusText, "Ok");
    }
};

QTEST_MAIN(WindowFaultsTest)
#include "window_faults_test.moc"
