// The main window driven as a user drives it: clicks, a Stop and a close in
// the middle of a batch, dialog answers, timer ticks and dropped files.
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "engine.h"
#include "form1.h"
#include "window_test.h"

namespace {

const QByteArray kTemplates =
    "[Document.Begin]\n<html><body>\n[/Document.Begin]\n"
    "[Document.End]\n</body></html>\n[/Document.End]\n"
    "[EOF.Marker]\n----\n[/EOF.Marker]\n";

// Answers the window's dialogs as the test scripts them; like a real dialog,
// it may leave the process in another current directory.
class ScriptedDialogs final : public FileDialogs {
  public:
    QStringList sources;
    QString destination;
    QString moveTo;
    int shown = 0;
    QString startedIn;  // the folder the folder chooser was opened at
    bool picksFolders = false;
    TemplateCopy copyTemplates = TemplateCopy::NotNow;
    QStringList offered;  // the three paths of each offer to copy the templates
    QStringList faults;
    QStringList opened;

    QStringList ChooseSources(QFileDialog&) override {
        Show();
        return sources;
    }
    QString ChooseDestination(QFileDialog& SaveD) override {
        picksFolders =
            SaveD.fileMode() == QFileDialog::Directory && SaveD.testOption(QFileDialog::ShowDirsOnly);
        startedIn = SaveD.directory().absolutePath();
        Show();
        return destination;
    }
    TemplateCopy OfferTemplates(QWidget&, const QString& installed, const QString& here,
                                const QString& own) override {
        offered << installed << here << own;
        return copyTemplates;
    }
    void TellFault(QWidget&, const QString& text) override { faults += text; }
    bool OpenDocument(const QString& path) override {
        opened += path;
        return true;
    }

  private:
    void Show() {
        ++shown;
        if (!moveTo.isEmpty()) QDir::setCurrent(moveTo);
    }
};

using movrel::testing::Child;

// The window, its dialogs answered by the test, and its components by name.
template <class Form = TForm1>
struct Window {
    ScriptedDialogs dialogs;
    Form form{&dialogs};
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

// The window with a pause between the engine and its serving: where the
// progress enters a new tenth, it first waits longer than the window lets
// pass between two servings, so the window serves within that tenth
// however fast the machine converts.
class ServingAtEveryTenth final : public TForm1 {
  public:
    using TForm1::TForm1;
    bool AfterLine(const movrel::ConversionProgress& progress) override {
        const int tenth = progress.ProgressPercent / 10;
        if (tenth != tenth_) {
            tenth_ = tenth;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return TForm1::AfterLine(progress);
    }

  private:
    int tenth_ = -1;
};

}  // namespace

class Form1Test : public movrel::testing::WindowTest {
    Q_OBJECT

  private slots:
    void init() { EnterFreshFolder(kTemplates); }
    void cleanup() { LeaveFolder(); }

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
    // result line stays, as do a file whose name reads like one and the
    // template file, and a text that ends in a line break has no empty
    // last line to convert. File names keep their letters on the way.
    void batchGivesTheCommandLinesResults() {
        Write(QStringLiteral("a.txt"), "Hello\n");
        Write(QStringLiteral("split.txt"), "one\n----\ntwo\n");
        Write(QStringLiteral("\u00e9t\u00e9.txt"), "x");
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("d")));
        Write(QStringLiteral("d/:x.txt"), "x");
        const QStringList sources = {Path("a.txt"),    QStringLiteral("::old: Ok"), Path("split.txt"),
                                     Path("d/:x.txt"), Path("movreld.txt"),         Path("\u00e9t\u00e9.txt"),
                                     Path("gone.txt")};
        const QStringList results = {QStringLiteral("::a: Ok"),
                                     QStringLiteral("::old: Ok"),
                                     QStringLiteral("::split: Ok (split to 2 files)"),
                                     Path("d/:x.txt"),
                                     Path("movreld.txt"),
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

    // One Convert is one batch: a later source never replaces a document an
    // earlier one wrote; the next Convert may.
    void batchKeepsTheFirstDocumentOfAName() {
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("d1")));
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("d2")));
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
        Write(QStringLiteral("d1/index.txt"), "first\n");
        Write(QStringLiteral("d2/index.txt"), "second\n");
        Window w;
        w.output.setText(QStringLiteral("out"));
        w.list.setPlainText(Path("d1/index.txt") + '\n' + Path("d2/index.txt"));
        w.Convert();
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::index: Ok\n::index: Fault: Writing out/index"));
        QFile first(Path("out/index.htm"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY(first.readAll().contains("first"));
        first.close();

        w.list.setPlainText(Path("d2/index.txt"));
        w.Convert();
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::index: Ok"));
        QFile second(Path("out/index.htm"));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QVERIFY(second.readAll().contains("second"));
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

    // The chooser opens at the folder the field names, or the nearest one
    // above it that exists, and its answer is the field's new text.
    void outputChoosesAFolder_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("startsIn");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("fieldAfter");
        QTest::newRow("current directory") << "."
                                           << ""
                                           << "/srv/out"
                                           << "/srv/out";
        QTest::newRow("relative folder") << "out/deep"
                                         << "out/deep"
                                         << "/srv/out"
                                         << "/srv/out";
        QTest::newRow("folder not there yet") << "out/new/newer"
                                              << "out"
                                              << "/srv"
                                              << "/srv";
        QTest::newRow("absolute folder") << "/"
                                         << "/"
                                         << "/srv/out"
                                         << "/srv/out";
        QTest::newRow("empty field") << ""
                                     << ""
                                     << "/srv/out"
                                     << "/srv/out";
        QTest::newRow("cancelled") << "out"
                                   << "out"
                                   << ""
                                   << "out";
    }

    void outputChoosesAFolder() {
        QFETCH(QString, field);
        QFETCH(QString, startsIn);
        QFETCH(QString, answer);
        QFETCH(QString, fieldAfter);
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("out/deep")));
        Window w;
        w.output.setText(field);
        w.dialogs.destination = answer;
        w.dialogs.moveTo = QDir::rootPath();
        w.chooseOutput.click();
        QCOMPARE(w.dialogs.shown, 1);
        QVERIFY(w.dialogs.picksFolders);
        QCOMPARE(w.dialogs.startedIn,
                 startsIn.startsWith('/') ? startsIn : QDir(dir_->path()).filePath(startsIn));
        QCOMPARE(w.output.text(), fieldAfter);
        QCOMPARE(QDir::currentPath(), dir_->path());
    }

    // The real chooser, answered as a user answers it: it shows folders,
    // starts at the field's folder and gives back the one chosen.
    void realFolderChooser() {
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("out/deep")));
        TForm1 form;
        auto& field = Child<QLineEdit>(form, "O_Edit");
        field.setText(QStringLiteral("out"));
        QString startedIn;
        bool foldersOnly = false;
        QTimer::singleShot(0, &form, [&] {
            auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (chooser == nullptr) return;
            startedIn = chooser->directory().absolutePath();
            foldersOnly = chooser->fileMode() == QFileDialog::Directory;
            chooser->selectFile(Path("out/deep"));
            static_cast<QDialog*>(chooser)->accept();  // as its Choose button does
        });
        Child<QPushButton>(form, "B_Output").click();
        QCOMPARE(startedIn, Path("out"));
        QVERIFY(foldersOnly);
        QCOMPARE(field.text(), Path("out/deep"));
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
        movrel::ConversionProgress progress;
        progress.ProgressPercent = percent;
        progress.BytesRead = 12 * 1024;
        progress.FileSize = 40 * 1024;
        w.form.ProgressChanged(progress);
        w.form.Timer1Timer();
        QCOMPARE(w.progress.value(), bar);
        QCOMPARE(w.label.text(), label);
        // The next tick shows the figures this one left, and the bar stays where it is.
        const QSignalSpy moved(&w.progress, &QProgressBar::valueChanged);
        w.form.Timer1Timer();
        QCOMPARE(w.progress.value(), percentAfter);
        QCOMPARE(moved.count(), 0);
    }

    // A large source whose parts are taken by the part workers: while its
    // one long part is converted, every tick moves the bar and the label.
    void progressAdvancesDuringOneLongPart() {
        QByteArray text = "first\n----\n";
        const QByteArray line = "a line of prose - with \"quotes\" & more words to translate\n";
        while (text.size() < 16 * 1024 * 1024) text += line;
        Write(QStringLiteral("long.txt"), text);
        Window<ServingAtEveryTenth> w;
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
        QVERIFY2(bars.size() >= 10, qPrintable(QString::number(bars.size()) + " bar positions"));
        QVERIFY2(labels.size() >= 10, qPrintable(QString::number(labels.size()) + " labels"));
    }

    // Enter and the keypad's Enter press a focused button as Space does, once
    // however long the key is held; no button waits for Enter elsewhere.
    void enterPressesAFocusedButton_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }

    void enterPressesAFocusedButton() {
        QFETCH(int, key);
        const auto enter = static_cast<Qt::Key>(key);
        const Qt::KeyboardModifiers modifiers = enter == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        Write(QStringLiteral("a.txt"), "a\n");
        Window w;
        for (QPushButton* button : {&w.input, &w.clear, &w.chooseOutput, &w.doIt})
            QVERIFY(!button->isDefault() && !button->autoDefault());

        w.list.setPlainText(Path("a.txt"));
        QTest::keyClick(&w.doIt, enter, modifiers);
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::a: Ok"));
        QTest::keyClick(&w.input, enter, modifiers);
        QTest::keyClick(&w.chooseOutput, enter, modifiers);
        QCOMPARE(w.dialogs.shown, 2);

        w.list.setPlainText(QStringLiteral("/k.txt"));
        QKeyEvent held(QEvent::KeyPress, enter, modifiers, QString(), true);
        QCoreApplication::sendEvent(&w.input, &held);
        QCOMPARE(w.dialogs.shown, 2);
        QTest::keyClick(&w.clear, enter, modifiers | Qt::ControlModifier);
        QCOMPARE(w.list.toPlainText(), QStringLiteral("/k.txt"));
        QTest::keyClick(&w.clear, enter, modifiers);
        QVERIFY(w.list.toPlainText().isEmpty());
    }

    // A folder adds the .txt files directly in it, by name, letter case
    // aside; not its subfolders, not other files, not the template file.
    void droppedFolderAddsItsTextFiles() {
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("texts/sub.txt")));
        for (const char* name : {"texts/b.txt", "texts/a.txt", "texts/C.TXT", "texts/notes.md",
                                 "texts/movreld.txt", "texts/sub.txt/inner.txt", "single.md"})
            Write(QString::fromLatin1(name), "x");
        // Another name of the template file in use is no source either.
        QVERIFY(QFile::link(Path("movreld.txt"), Path("texts/templates.txt")));
        Window w;
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(Path("texts")), QUrl::fromLocalFile(Path("single.md"))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.list.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.list.viewport(), &drop);
        QCOMPARE(w.list.toPlainText(), QStringList({Path("texts/a.txt"), Path("texts/b.txt"),
                                                    Path("texts/C.TXT"), Path("single.md")})
                                           .join('\n'));
    }

    // Paths of the command line become list lines, as dropped ones do; with
    // a template file at hand nothing is asked.
    void startAddsThePathsGiven() {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("texts")));
        Write(QStringLiteral("texts/one.txt"), "one\n");
        Write(QStringLiteral("two.txt"), "two\n");
        Window w;
        w.form.Start({QStringLiteral("two.txt"), Path("texts"), Path("missing.txt")});
        QCOMPARE(w.list.toPlainText(),
                 QStringList({"two.txt", Path("texts/one.txt"), Path("missing.txt")}).join('\n'));
        QVERIFY(w.dialogs.offered.isEmpty());
        w.Convert();
        QCOMPARE(w.list.toPlainText(),
                 "::two: Ok\n::one: Ok\n::missing: Fault: Reading " + Path("missing.txt"));
    }

    // Without a template file the window offers the default of this build,
    // naming the three paths; Copy puts an editable copy into the current
    // directory, Copy for every directory into the writer's own folder,
    // made as needed, Not now nothing.
    void startOffersTheDefaultTemplates_data() {
        QTest::addColumn<int>("choice");
        QTest::newRow("Copy") << static_cast<int>(FileDialogs::TemplateCopy::Here);
        QTest::newRow("Copy for every directory") << static_cast<int>(FileDialogs::TemplateCopy::Own);
        QTest::newRow("Not now") << static_cast<int>(FileDialogs::TemplateCopy::NotNow);
    }

    void startOffersTheDefaultTemplates() {
        QFETCH(int, choice);
        const auto copy = static_cast<FileDialogs::TemplateCopy>(choice);
        QVERIFY(QFile::remove(Path("movreld.txt")));
        Write(QStringLiteral("a.txt"), "[bold]a[/bold]\n");
        Window w;
        w.dialogs.copyTemplates = copy;
        w.form.Start({Path("a.txt")});
        const QString installed = QStringLiteral(MOVREL_SOURCE_DIR "/examples/movreld.txt");
        const QString own = Path("config/movrel/movreld.txt");
        QCOMPARE(w.dialogs.offered, QStringList({installed, Path("movreld.txt"), own}));
        QVERIFY(w.dialogs.faults.isEmpty());
        QCOMPARE(Exists(QStringLiteral("movreld.txt")), copy == FileDialogs::TemplateCopy::Here);
        QCOMPARE(QFileInfo::exists(own), copy == FileDialogs::TemplateCopy::Own);
        w.Convert();
        if (copy != FileDialogs::TemplateCopy::NotNow) {
            QFile copied(copy == FileDialogs::TemplateCopy::Here ? Path("movreld.txt") : own);
            QFile original(installed);
            QVERIFY(copied.open(QIODevice::ReadWrite) && original.open(QIODevice::ReadOnly));
            QCOMPARE(copied.readAll(), original.readAll());
            QCOMPARE(w.list.toPlainText(), QStringLiteral("::a: Ok"));
        } else {
            QCOMPARE(w.list.toPlainText(),
                     QStringLiteral("::a: Fault: Reading default config (movreld.txt) file"));
        }
        // Once there is one, there is no offer.
        w.dialogs.offered.clear();
        w.form.Start({});
        QCOMPARE(w.dialogs.offered.isEmpty(), copy != FileDialogs::TemplateCopy::NotNow);
    }

    // The writer's own template file serves a directory without one, also
    // as the template file that a dropped folder leaves out; one of the
    // directory's own comes first.
    void ownTemplatesServeEveryDirectory() {
        QVERIFY(QFile::remove(Path("movreld.txt")));
        QVERIFY(QDir(dir_->path()).mkpath(QStringLiteral("config/movrel")));
        Write(QStringLiteral("config/movrel/movreld.txt"),
              "[Document.Begin]\nown\n[/Document.Begin]\n[EOF.Marker]\n----\n[/EOF.Marker]\n");
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("texts")));
        QVERIFY(QFile::link(Path("config/movrel/movreld.txt"), Path("texts/templates.txt")));
        Write(QStringLiteral("texts/a.txt"), "text\n");
        Window w;
        w.form.Start({Path("texts")});
        QVERIFY(w.dialogs.offered.isEmpty());
        QCOMPARE(w.list.toPlainText(), Path("texts/a.txt"));
        w.Convert();
        QCOMPARE(w.list.toPlainText(), QStringLiteral("::a: Ok"));
        QCOMPARE(Read(QStringLiteral("a.htm")), QByteArray("own\r\n\r\ntext\r\n"));

        Write(QStringLiteral("movreld.txt"), kTemplates);
        w.list.setPlainText(Path("texts/a.txt"));
        w.Convert();
        QVERIFY(Read(QStringLiteral("a.htm")).startsWith("<html><body>"));
    }

    // A copy that cannot be made is told, not passed over: here the file
    // name is a link into a folder that is not there.
    void failedCopyIsTold() {
        QVERIFY(QFile::remove(Path("movreld.txt")));
        QVERIFY(QFile::link(Path("gone/movreld.txt"), Path("movreld.txt")));
        Window w;
        w.dialogs.copyTemplates = FileDialogs::TemplateCopy::Here;
        w.form.Start({});
        QCOMPARE(w.dialogs.offered.size(), 3);
        QCOMPARE(w.dialogs.faults.size(), 1);
        QVERIFY(w.dialogs.faults.first().contains(Path("movreld.txt")));
        QVERIFY(!QFileInfo::exists(Path("movreld.txt")));
    }

    // The real message box names the three paths and copies only on a Copy.
    void realOfferNamesBothPaths() {
        QVERIFY(QFile::remove(Path("movreld.txt")));
        TForm1 form;
        QStringList texts;
        const auto answer = [&](const QString& button) {
            QTimer::singleShot(0, &form, [&texts, button] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr) return;
                texts += box->text();
                for (QAbstractButton* choice : box->buttons()) {
                    if (choice->text() == button) choice->click();
                }
            });
        };
        answer(QStringLiteral("Not now"));
        form.Start({});
        QVERIFY(!Exists(QStringLiteral("movreld.txt")));
        answer(QStringLiteral("Copy"));
        form.Start({});
        QVERIFY(Exists(QStringLiteral("movreld.txt")));
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts[1].contains(QStringLiteral(MOVREL_SOURCE_DIR "/examples/movreld.txt")) &&
                     texts[1].contains(Path("movreld.txt")) &&
                     texts[1].contains(Path("config/movrel/movreld.txt")),
                 qPrintable(texts[1]));
        form.Start({});
        QCOMPARE(texts.size(), 2);
        QVERIFY(QFile::remove(Path("movreld.txt")));
        answer(QStringLiteral("Copy for every directory"));
        form.Start({});
        QVERIFY(!Exists(QStringLiteral("movreld.txt")));
        QVERIFY(Exists(QStringLiteral("config/movrel/movreld.txt")));
        QCOMPARE(texts.size(), 3);
    }

    // A double click on a result line of the last batch opens its first
    // document, also after lines were added above it; other lines, the
    // space below the lines and the results of earlier batches do nothing.
    void doubleClickOpensTheDocument() {
        Write(QStringLiteral("a.txt"), "a\n");
        Write(QStringLiteral("split.txt"), "one\n----\ntwo\n");
        Write(QStringLiteral("c.txt"), "c\n");
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("out")));
        Window w;
        w.form.show();
        w.output.setText(QStringLiteral("out"));
        w.list.setPlainText(
            QStringList{Path("a.txt"), QStringLiteral("::old: Ok"), Path("gone.txt"), Path("split.txt")}.join(
                '\n'));
        w.Convert();
        QTextCursor top(w.list.document());
        top.insertText(QStringLiteral("typed above\n"));

        const auto clickLine = [&](int index) {
            const QTextCursor at(w.list.document()->findBlockByNumber(index));
            QTest::mouseDClick(w.list.viewport(), Qt::LeftButton, {}, w.list.cursorRect(at).center());
        };
        for (int index = 0; index < 5; ++index) clickLine(index);
        QTest::mouseDClick(w.list.viewport(), Qt::LeftButton, {}, QPoint(5, w.list.viewport()->height() - 3));
        QCOMPARE(w.dialogs.opened, QStringList({Path("out/a.htm"), Path("out/split.htm")}));
        QVERIFY(w.dialogs.faults.isEmpty());

        QVERIFY(QFile::remove(Path("out/a.htm")));
        clickLine(1);
        QCOMPARE(w.dialogs.faults.size(), 1);

        w.dialogs.opened.clear();
        w.list.appendPlainText(Path("c.txt"));
        w.Convert();
        for (int index = 0; index < 6; ++index) clickLine(index);
        QCOMPARE(w.dialogs.opened, QStringList{Path("out/c.htm")});
    }

    // A result line of the last batch shows what the command line tells on
    // standard error as its tooltip: the source's warnings, a fault's reason.
    void resultLineTooltipTellsWarningsAndFaults() {
        Write(QStringLiteral("movreld.txt"), kTemplates + "[Bold.Marker.Prefix]\n*\n[/Bold.Marker.Prefix]\n");
        Write(QStringLiteral("w.txt"), "fine\n*open\n");
        Write(QStringLiteral("ok.txt"), "fine\n");
        Window w;
        w.form.show();
        w.list.setPlainText(QStringList{Path("w.txt"), Path("ok.txt"), Path("gone.txt")}.join('\n'));
        w.Convert();
        // A tooltip fades out rather than going at once: what is left shown
        // is the one set last, the marker when the line has none.
        const QString none = QStringLiteral("(none)");
        const auto tipOf = [&](int index) {
            const QTextCursor at(w.list.document()->findBlockByNumber(index));
            const QPoint point = w.list.cursorRect(at).center();
            const QPoint global = w.list.viewport()->mapToGlobal(point);
            QToolTip::showText(global, none, w.list.viewport());
            QHelpEvent help(QEvent::ToolTip, point, global);
            QCoreApplication::sendEvent(w.list.viewport(), &help);
            return QToolTip::text() == none ? QString() : QToolTip::text();
        };
        QCOMPARE(tipOf(0), Path("w.txt") + QStringLiteral(":2: warning: * is not closed on its line"));
        QCOMPARE(tipOf(1), QString());
        QVERIFY2(tipOf(2).startsWith(Path("gone.txt") + QStringLiteral(": ")), qPrintable(tipOf(2)));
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
