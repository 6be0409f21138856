// The main window driven as a user drives it: clicks, a Stop and a close in
// the middle of a batch, dialog answers, timer ticks and dropped files.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <functional>
#include <memory>

#include "conversion_state.h"
#include "form1.h"

namespace {

const QByteArray kTemplates =
    "[Document.Begin]\n<html><body>\n[/Document.Begin]\n"
    "[Document.End]\n</body></html>\n[/Document.End]\n"
    "[EOF.Marker]\n----\n[/EOF.Marker]\n";

const QString kSuggestedName = QStringLiteral("(Enter the destination directory and press Save)");

// Answers the window's dialogs as the test scripts them; like a real dialog,
// it may leave the process in another current directory.
class ScriptedDialogs final : public FileDialogs {
  public:
    QStringList sources;
    QString destination;
    QString moveTo;
    int shown = 0;

    QStringList ChooseSources(QFileDialog&) override {
        Show();
        return sources;
    }
    QString ChooseDestination(QFileDialog&) override {
        Show();
        return destination;
    }

  private:
    void Show() {
        ++shown;
        if (!moveTo.isEmpty()) QDir::setCurrent(moveTo);
    }
};

template <typename Widget>
Widget& Child(QWidget& form, const char* name) {
    auto* widget = form.findChild<Widget*>(QLatin1String(name));
    if (widget == nullptr) qFatal("no %s in the form", name);
    return *widget;
}

// The window, its dialogs answered by the test, and its components by name.
struct Window {
    ScriptedDialogs dialogs;
    TForm1 form{&dialogs};
    QPlainTextEdit& list = Child<QPlainTextEdit>(form, "InputFiles");
    QLineEdit& output = Child<QLineEdit>(form, "O_Edit");
    QPushButton& doIt = Child<QPushButton>(form, "B_DoIt");
    QPushButton& input = Child<QPushButton>(form, "B_Input");
    QPushButton& chooseOutput = Child<QPushButton>(form, "B_Output");
    QPushButton& clear = Child<QPushButton>(form, "B_ClearFL");
    QProgressBar& progress = Child<QProgressBar>(form, "Progress");
    QLabel& label = Child<QLabel>(form, "Label1");

    // Clicks Convert; `during` runs the first time the batch serves the window.
    void Convert(const std::function<void()>& during = {}) {
        if (during) QTimer::singleShot(0, &form, during);
        doIt.click();
    }
};

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString previous_;

    QString Path(const QString& name) const { return dir_->filePath(name); }
    void Write(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    bool Exists(const QString& name) const { return QFile::exists(Path(name)); }

  private slots:
    void init() {
        previous_ = QDir::currentPath();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir::setCurrent(dir_->path()));
        Write(QStringLiteral("movreld.txt"), kTemplates);
        movrel::State.ProgressPercent = 0;
        movrel::State.BytesRead = 0;
        movrel::State.FileSize = 0;
        movrel::State.StopRequested = false;
        movrel::State.StatusText[0] = '\0';
    }

    void cleanup() {
        QDir::setCurrent(previous_);
        dir_.reset();
    }

    void convertOnEmptyList() {
        Window w;
        w.Convert();
        QCOMPARE(w.doIt.text(), QStringLiteral("Convert"));
        QCOMPARE(w.progress.value(), 100);
        QVERIFY(w.list.toPlainText().isEmpty());
        QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{QStringLiteral("movreld.txt")});
        w.form.Timer1Timer();
        QCOMPARE(w.progress.value(), 0);
        QCOMPARE(w.label.text(), QStringLiteral("Ready"));
    }

    // Every source line becomes the line the command line prints for it; a
    // result line stays, and a text that ends in a line break has no empty
    // last line to convert. File names keep their letters on the way.
    void batchGivesTheCommandLinesResults() {
        Write(QStringLiteral("a.txt"), "Hello\n");
        Write(QStringLiteral("split.txt"), "one\n----\ntwo\n");
        Write(QStringLiteral("\u00e9t\u00e9.txt"), "x");
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
        const QStringList sources = {Path("a.txt"), QStringLiteral("::old: Ok"), Path("split.txt"),
                                     Path("\u00e9t\u00e9.txt"), Path("gone.txt")};
        const QStringList results = {QStringLiteral("::a: Ok"), QStringLiteral("::old: Ok"),
                                     QStringLiteral("::split: Ok (split to 2 files)"),
                                     QStringLiteral("::\u00e9t\u00e9: Ok"),
                                     QStringLiteral("::gone: Fault: Reading ") + Path("gone.txt")};

        Window w;
        w.list.setPlainText(sources.join('\n') + '\n');
        w.output.setText(QStringLiteral("out"));
        w.Convert();
        QCOMPARE(w.list.toPlainText(), results.join('\n') + '\n');
        for (const char* document :
             {"out/a.htm", "out/split.htm", "out/split1.htm", "out/\u00e9t\u00e9.htm"}) {
            QVERIFY2(Exists(QString::fromUtf8(document)), document);
        }

        QProcess cli;
        cli.start(QStringLiteral(MOVREL_CLI_PATH),
                  QStringList{QStringLiteral("-o"), QStringLiteral("out")} + sources);
        QVERIFY(cli.waitForFinished());
        QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardOutput()), results.join('\n') + '\n');

        // Result lines, a fault that names a path among them, are never sources again.
        QVERIFY(QFile::remove(Path("out/a.htm")));
        w.Convert();
        QCOMPARE(w.list.toPlainText(), results.join('\n') + '\n');
        QVERIFY(!Exists(QStringLiteral("out/a.htm")));
    }

    void stopEndsOnlyTheFileInHand() {
        Write(QStringLiteral("big.txt"), "first\n" + QByteArray(41 * 1024, 'x'));
        Write(QStringLiteral("b.txt"), "b\n");
        Write(QStringLiteral("c.txt"), "c\n");
        Window w;
        w.list.setPlainText(QStringList{Path("big.txt"), Path("b.txt"), Path("c.txt")}.join('\n'));
        const QString listBefore = w.list.toPlainText();
        QString caption, label, listDuring;
        bool readOnly = false;

        w.Convert([&] {
            caption = w.doIt.text();
            readOnly = w.list.isReadOnly();
            w.form.Timer1Timer();
            label = w.label.text();
            w.input.click();
            w.chooseOutput.click();
            w.clear.click();
            listDuring = w.list.toPlainText();
            w.doIt.click();
        });

        QCOMPARE(caption, QStringLiteral("Stop"));
        QVERIFY(readOnly);
        QCOMPARE(label, QStringLiteral("0 K/41 K"));
        QCOMPARE(w.dialogs.shown, 0);
        QCOMPARE(listDuring, listBefore);
        QCOMPARE(w.output.text(), QStringLiteral("."));
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::big: Stopped\n::b: Ok\n::c: Ok"));
        QVERIFY(!Exists(QStringLiteral("big.htm")));
        QVERIFY(Exists(QStringLiteral("b.htm")) && Exists(QStringLiteral("c.htm")));
        QCOMPARE(w.doIt.text(), QStringLiteral("Convert"));
        QVERIFY(!w.list.isReadOnly());
    }

    void closingDuringBatchStopsAndEndsIt() {
        Write(QStringLiteral("a.txt"), "a\n");
        Write(QStringLiteral("b.txt"), "b\n");
        Window w;
        w.form.show();
        w.list.setPlainText(Path("a.txt") + '\n' + Path("b.txt"));
        w.Convert([&] { w.form.close(); });
        QVERIFY(!w.form.isVisible());
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::a: Stopped\n") + Path("b.txt"));
        QVERIFY(!Exists(QStringLiteral("a.htm")) && !Exists(QStringLiteral("b.htm")));
    }

    void inputAppendsAndCleansTheList_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("cancelled: results, empty and blank-led lines go")
            << QStringLiteral("::a: Ok\n\n  /x.txt\n/y.txt") << QStringList() << QStringList{"/y.txt"};
        QTest::newRow("tab, control byte, trailing line break")
            << QStringLiteral("\t/t.txt\n\u0001/c.txt\n/k.txt\n") << QStringList() << QStringList{"/k.txt"};
        QTest::newRow("a first letter above 127 stays")
            << QStringLiteral("\u00e9/x.txt\n\u00dcber.txt\n:colon\na:b.txt") << QStringList()
            << QStringList{"\u00e9/x.txt", "\u00dcber.txt", "a:b.txt"};
        QTest::newRow("chosen files follow the list")
            << QStringLiteral("/k.txt\n::k: Ok") << QStringList{"/d/a.txt", "/d/b.txt"}
            << QStringList{"/k.txt", "/d/a.txt", "/d/b.txt"};
    }

    void inputAppendsAndCleansTheList() {
        QFETCH(QString, before);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, after);
        Window w;
        w.dialogs.sources = chosen;
        w.dialogs.moveTo = QDir::rootPath();
        w.list.setPlainText(before);
        w.input.click();
        QCOMPARE(w.dialogs.shown, 1);
        QCOMPARE(w.list.toPlainText(), after.join('\n'));
        QCOMPARE(QDir::currentPath(), dir_->path());
    }

    void outputTakesTheDirectoryOfTheAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("directory");
        QTest::newRow("suggested name in a directory")
            << "/srv/out/" + kSuggestedName << QStringLiteral("/srv/out");
        QTest::newRow("suggested name in the root") << "/" + kSuggestedName << QString();
        QTest::newRow("cancelled") << QString() << QStringLiteral(".");
    }

    void outputTakesTheDirectoryOfTheAnswer() {
        QFETCH(QString, answer);
        QFETCH(QString, directory);
        Window w;
        w.dialogs.destination = answer;
        w.dialogs.moveTo = QDir::rootPath();
        w.chooseOutput.click();
        QCOMPARE(w.dialogs.shown, 1);
        QCOMPARE(w.output.text(), directory);
        QCOMPARE(QDir::currentPath(), dir_->path());
    }

    void timerTickWhileIdle_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("percentAfter");
        QTest::newRow("part way") << 37 << 37 << QStringLiteral("Ready") << 37;
        QTest::newRow("finished") << 100 << 0 << QStringLiteral("Done") << 0;
    }

    void timerTickWhileIdle() {
        QFETCH(int, percent);
        QFETCH(int, bar);
        QFETCH(QString, label);
        QFETCH(int, percentAfter);
        Window w;
        movrel::State.ProgressPercent = percent;
        movrel::State.BytesRead = 12 * 1024;
        movrel::State.FileSize = 40 * 1024;
        w.form.Timer1Timer();
        QCOMPARE(w.progress.value(), bar);
        QCOMPARE(w.label.text(), label);
        QCOMPARE(movrel::State.ProgressPercent, percentAfter);
    }

    // A large source whose parts are taken by the part workers: while its
    // one long part is converted, every tick moves the bar and the label.
    void progressAdvancesDuringOneLongPart() {
        QByteArray text = "first\n----\n";
        const QByteArray line = "a line of prose - with \"quotes\" & more words to translate\n";
        while (text.size() < 16 * 1024 * 1024) text += line;
        Write(QStringLiteral("long.txt"), text);
        Window w;
        w.list.setPlainText(Path("long.txt"));
        QSet<int> bars;
        QSet<QString> labels;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            w.form.Timer1Timer();
            bars.insert(w.progress.value());
            labels.insert(w.label.text());
        });
        tick.start(0);
        w.Convert();
        tick.stop();
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::long: Ok (split to 2 files)"));
        QVERIFY2(bars.size() >= 4, qPrintable(QString::number(bars.size()) + " bar positions"));
        QVERIFY2(labels.size() >= 4, qPrintable(QString::number(labels.size()) + " labels"));
    }

    void droppedFilesAreAppended() {
        Window w;
        w.list.setPlainText(QStringLiteral("/k.txt"));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile("/d/a.txt"), QUrl::fromLocalFile("/d/b c.txt")});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.list.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.list.viewport(), &drop);
        QCOMPARE(w.list.toPlainText(), QStringLiteral("/k.txt\n/d/a.txt\n/d/b c.txt"));
    }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
