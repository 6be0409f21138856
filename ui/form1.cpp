#include "form1.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <string>
#include <string_view>

#include "batch_run.h"
#include "default_templates.h"
#include "engine.h"
#include "ui_form1.h"

namespace {

// Serving the window costs more than translating a typical line, so the
// engine's per-line hook serves it at most this often; a Stop still lands
// within milliseconds.
constexpr std::chrono::milliseconds kServeInterval{10};
constexpr int kLinesPerLook = 16;
constexpr std::int64_t kBytesPerLook = 4096;

// Each entry's shown label is all before its last parentheses (the dialog
// hides the pattern); the pattern is "*", since "*.*" would hide every name
// without a dot here.
const QStringList kSourceFilters = {
    QStringLiteral("Text Files (*.txt) (*.txt)"),
    QStringLiteral("Raw text files with any extension (*.*) (*)"),
};

class S_ModalDialogs final : public FileDialogs {
  public:
    QStringList ChooseSources(QFileDialog& OpenD) override {
        return OpenD.exec() == QDialog::Accepted ? OpenD.selectedFiles() : QStringList();
    }
    QString ChooseDestination(QFileDialog& SaveD) override {
        if (SaveD.exec() != QDialog::Accepted) return {};
        const QStringList chosen = SaveD.selectedFiles();
        return chosen.isEmpty() ? QString() : chosen.first();
    }
    TemplateCopy OfferTemplates(QWidget& window, const QString& installed, const QString& here,
                                const QString& own) override {
        const QString missing = QStringLiteral(
            "Every file converted without one fails with \"Fault: Reading default config (movreld.txt) "
            "file\".");
        const QString text =
            own.isEmpty() ? QStringLiteral(
                                "There is no movreld.txt in the current directory. %1\n\nCopy the default "
                                "templates\n%2\nto\n%3?")
                                .arg(missing, installed, here)
                          : QStringLiteral(
                                "There is no movreld.txt in the current directory, nor one of your own for "
                                "every directory. %1\n\nCopy the default templates\n%2\nto this directory "
                                "(Copy):\n%3\nor to your own, which every directory without one uses (Copy "
                                "for every directory):\n%4?")
                                .arg(missing, installed, here, own);
        QMessageBox box(QMessageBox::Question, window.windowTitle(), text, QMessageBox::NoButton, &window);
        const QPushButton* copy = box.addButton(QStringLiteral("Copy"), QMessageBox::AcceptRole);
        const QPushButton* copyOwn = own.isEmpty() ? nullptr
                                                   : box.addButton(QStringLiteral("Copy for every directory"),
                                                                   QMessageBox::AcceptRole);
        box.setEscapeButton(box.addButton(QStringLiteral("Not now"), QMessageBox::RejectRole));
        box.exec();
        if (box.clickedButton() == copy) return TemplateCopy::Here;
        if (copyOwn != nullptr && box.clickedButton() == copyOwn) return TemplateCopy::Own;
        return TemplateCopy::NotNow;
    }
    void TellFault(QWidget& window, const QString& text) override {
        QMessageBox::warning(&window, window.windowTitle(), text);
    }
    bool OpenDocument(const QString& path) override {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
};

S_ModalDialogs g_modalDialogs;

// List lines and the engine's texts are file names: they cross in the local
// 8-bit encoding of file names.
std::string S_ToLocal(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QString S_FromLocal(const std::string& text) {
    return QFile::decodeName(QByteArray::fromStdString(text));
}

// A fault's reason, then the source's warnings, a line each.
QString S_Tip(const movrel::SourceOutcome& outcome) {
    QStringList lines;
    if (!outcome.faultReason.empty()) lines += S_FromLocal(outcome.faultReason);
    for (const std::string& warning : outcome.warnings) lines += S_FromLocal(warning);
    return lines.join(QLatin1Char('\n'));
}

// Empty lines, result lines and lines that begin with a blank or a control
// byte go; a first byte of 128 or more is a letter and stays.
bool S_IsCleanedAway(const QString& line) {
    const QByteArray bytes = QFile::encodeName(line);
    if (bytes.isEmpty()) return true;
    const auto first = static_cast<unsigned char>(bytes.front());
    return first == ':' || first <= 32;
}

void S_RestoreDirectory(const QString& saved) {
    if (!saved.isEmpty()) QDir::setCurrent(saved);
}

// The local files a drag carries; empty for any other drag.
QStringList S_DroppedPaths(const QMimeData* data) {
    QStringList paths;
    if (data == nullptr) return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths += url.toLocalFile();
    }
    return paths;
}

// The list lines for a folder: the .txt files directly in it, by name. A
// template file is no source, nor any other name of the one in use.
QStringList S_TextFilesIn(const QString& folder) {
    QStringList files;
    const QDir dir(folder);
    const std::string templateFile = movrel::TemplateFileInUse();
    for (const QString& name :
         dir.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name | QDir::IgnoreCase)) {
        const QString path = dir.filePath(name);
        if (name != QLatin1String(movrel::kConfigFileName) &&
            !movrel::IsTemplateFile(S_ToLocal(path), templateFile))
            files += path;
    }
    return files;
}

// The folder a folder chooser starts in for the field's text: that folder
// (relative to the current directory), or the nearest one above it that exists.
QString S_ExistingFolder(const QString& fieldText) {
    QFileInfo folder(QDir::current().absoluteFilePath(fieldText));
    while (!folder.isDir() && !folder.isRoot()) folder.setFile(folder.absolutePath());
    return folder.absoluteFilePath();
}

bool S_IsEnterPress(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

FileDialogs::TemplateCopy FileDialogs::OfferTemplates(QWidget&, const QString&, const QString&,
                                                      const QString&) {
    return TemplateCopy::NotNow;
}

void FileDialogs::TellFault(QWidget&, const QString&) {}

bool FileDialogs::OpenDocument(const QString&) {
    return false;
}

TForm1::TForm1(FileDialogs* dialogs, QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::TForm1>()),
      dialogs_(dialogs ? dialogs : &g_modalDialogs),
      templates_(std::make_unique<movrel::TemplateSet>()) {
    // The fixed geometry was drawn for MS Sans Serif; these have its metrics.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    ui->setupUi(this);
    move(203, 107);
    ui->InputFiles->viewport()->installEventFilter(this);
    ui->O_Edit->setFocus();

    OpenD = new QFileDialog(this);
    OpenD->setFileMode(QFileDialog::ExistingFiles);
    OpenD->setOption(QFileDialog::HideNameFilterDetails);
    OpenD->setNameFilters(kSourceFilters);
    OpenD->setDirectory(QDir::currentPath());

    // Named for the save dialog it once was; its job is to pick a folder.
    SaveD = new QFileDialog(this);
    SaveD->setFileMode(QFileDialog::Directory);
    SaveD->setOption(QFileDialog::ShowDirsOnly);

    // Enter presses a focused button as Space does; none is a default button.
    for (QPushButton* button : {ui->B_Input, ui->B_ClearFL, ui->B_Output, ui->B_DoIt}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
    }

    Timer1 = new QTimer(this);
    Timer1->setInterval(500);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
}

TForm1::~TForm1() = default;

void TForm1::ProgressChanged(const movrel::ConversionProgress& progress) {
    progress_ = progress;
}

bool TForm1::AfterLine(const movrel::ConversionProgress& progress) {
    progress_ = progress;
    // Even reading the clock costs a tenth of translating a short line: it is
    // read every kLinesPerLook lines, or at once after a long line.
    const std::int64_t read = progress.BytesRead;
    if (++linesUnlooked_ < kLinesPerLook && read >= lookedAtByte_ && read - lookedAtByte_ < kBytesPerLook)
        return std::exchange(stopAsked_, false);
    linesUnlooked_ = 0;
    lookedAtByte_ = read;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastServed_ >= kServeInterval) {
        lastServed_ = now;
        ShowResults();
        QCoreApplication::processEvents();
    }
    return std::exchange(stopAsked_, false);
}

void TForm1::B_DoItClick() {
    if (Converting) {
        stopAsked_ = true;
        return;
    }
    const int count = LineCount();
    ui->B_DoIt->setText(QStringLiteral("Stop"));
    Converting = true;
    closing_ = false;
    ui->InputFiles->setReadOnly(true);
    // The first line of the batch serves the window at once.
    lastServed_ = std::chrono::steady_clock::now() - kServeInterval;
    linesUnlooked_ = kLinesPerLook;

    // Each Convert is a batch of its own, which may replace what earlier ones wrote.
    movrel::BatchRun batch(state_, *templates_, S_ToLocal(ui->O_Edit->text()), movrel::TemplateFileInUse());
    batch.FollowWith(this);
    batch.SetTitle(title_);
    stopAsked_ = false;
    documents_.clear();
    tips_.clear();
    const QDir here = QDir::current();
    int index = 0;
    const auto next = [&](std::string& line) {
        if (index >= count || closing_) return false;
        line = S_ToLocal(Line(index));
        return true;
    };
    const auto finished = [&](const movrel::SourceOutcome& outcome) {
        const int at = index++;
        if (movrel::IsPassedOver(outcome.kind)) return;  // the line stays as it is
        const QString result = S_FromLocal(outcome.result);
        if (movrel::IsSuccess(outcome.kind) && !outcome.documents.empty())
            documents_.insert(result, here.absoluteFilePath(S_FromLocal(outcome.documents.front())));
        if (const QString tip = S_Tip(outcome); !tip.isEmpty()) {
            QString& kept = tips_[result];
            kept += (kept.isEmpty() ? QString() : QStringLiteral("\n")) + tip;
        }
        results_.emplace_back(at, result);
    };
    movrel::RunBatch(batch, next, finished);
    title_ = batch.Title();
    ShowResults();

    ui->B_DoIt->setText(QStringLiteral("Convert"));
    ui->InputFiles->setReadOnly(false);
    Converting = false;
    ui->Progress->setValue(100);
}

void TForm1::B_InputClick() {
    const QString saved = QDir::currentPath();
    if (Converting) return;
    const QStringList chosen = dialogs_->ChooseSources(*OpenD);
    S_RestoreDirectory(saved);

    QStringList lines = Lines() + chosen;
    lines.removeIf(S_IsCleanedAway);
    if (lines != Lines()) SetLines(lines);
}

void TForm1::B_OutputClick() {
    const QString saved = QDir::currentPath();
    if (Converting) return;
    SaveD->setDirectory(S_ExistingFolder(ui->O_Edit->text()));
    const QString chosen = dialogs_->ChooseDestination(*SaveD);
    if (!chosen.isEmpty()) ui->O_Edit->setText(chosen);
    S_RestoreDirectory(saved);
}

void TForm1::B_ClearFLClick() {
    if (Converting) return;
    ui->InputFiles->clear();
}

void TForm1::Timer1Timer() {
    ui->Progress->setValue(progress_.ProgressPercent);
    if (progress_.ProgressPercent >= 100) {
        ui->Progress->setValue(0);
        ui->Label1->setText(QStringLiteral("Done"));
        progress_.ProgressPercent = 0;
    }
    if (Converting) {
        ui->Label1->setText(
            QStringLiteral("%1 K/%2 K").arg(progress_.BytesRead >> 10).arg(progress_.FileSize >> 10));
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    // Closing during a batch stops the file in hand (the engine writes no part
    // of it) and lets the batch end there; the window closes at once.
    if (Converting) {
        closing_ = true;
        stopAsked_ = true;
    }
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->InputFiles->viewport()) {
        if (ListViewportEvent(event)) return true;
    } else if (auto* button = qobject_cast<QPushButton*>(watched);
               button != nullptr && S_IsEnterPress(event)) {
        // A held key repeats; like Space, it presses the button once.
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) button->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Drags of local files and folders, and double clicks on result lines.
bool TForm1::ListViewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (S_DroppedPaths(drag->mimeData()).isEmpty()) return false;
            if (Converting) {
                drag->ignore();
            } else {
                drag->acceptProposedAction();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = S_DroppedPaths(drop->mimeData());
            if (paths.isEmpty()) return false;
            if (!Converting) {
                AddSources(paths);
                drop->acceptProposedAction();
            }
            return true;
        }
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            return mouse->button() == Qt::LeftButton && OpenDocumentAt(mouse->position().toPoint());
        }
        case QEvent::ToolTip: {
            const auto* help = static_cast<QHelpEvent*>(event);
            return ShowTipAt(help->pos(), help->globalPos());
        }
        default:
            return false;
    }
}

void TForm1::Start(const QStringList& paths) {
    AddSources(paths);
    OfferTemplates();
}

void TForm1::AddSources(const QStringList& paths) {
    QStringList sources;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            sources += S_TextFilesIn(path);
        } else {
            sources += path;
        }
    }
    if (!sources.isEmpty()) SetLines(Lines() + sources);
}

// Without a template file every conversion fails; the installed default is
// one click away, for this directory or for every one. "Not now" leaves
// both as they are.
void TForm1::OfferTemplates() {
    const QString here = QDir::current().absoluteFilePath(QLatin1String(movrel::kConfigFileName));
    const QString own = S_FromLocal(movrel::UserTemplateFile());
    if (QFileInfo::exists(here) || (!own.isEmpty() && QFileInfo::exists(own))) return;
    const QString installed = S_FromLocal(movrel::DefaultTemplates());
    if (installed.isEmpty()) return;
    switch (dialogs_->OfferTemplates(*this, installed, here, own)) {
        case FileDialogs::TemplateCopy::Here:
            CopyTemplates(installed, here);
            break;
        case FileDialogs::TemplateCopy::Own:
            if (!own.isEmpty()) CopyTemplates(installed, own);
            break;
        case FileDialogs::TemplateCopy::NotNow:
            break;
    }
}

// Copies the default templates to `destination`, making its folder where
// it is missing; a failure is told.
bool TForm1::CopyTemplates(const QString& installed, const QString& destination) {
    const QString folder = QFileInfo(destination).absolutePath();
    QFile source(installed);
    if (!QDir().mkpath(folder)) {
        dialogs_->TellFault(*this,
                            QStringLiteral("The default templates could not be copied to %1: the folder "
                                           "%2 could not be made")
                                .arg(destination, folder));
        return false;
    }
    if (!source.copy(destination)) {
        dialogs_->TellFault(*this, QStringLiteral("The default templates could not be copied to %1: %2")
                                       .arg(destination, source.errorString()));
        return false;
    }
    // The copy is the user's to edit, whatever the installed file allows.
    QFile::setPermissions(destination,
                          QFile::permissions(destination) | QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

// A double click on a result line of the last batch opens its first
// document; anywhere else it selects a word as ever.
bool TForm1::OpenDocumentAt(const QPoint& point) {
    const QTextCursor cursor = ui->InputFiles->cursorForPosition(point);
    const QRect line = ui->InputFiles->cursorRect(cursor);
    if (point.y() < line.top() || point.y() > line.bottom()) return false;  // below the last line
    const auto document = documents_.constFind(cursor.block().text());
    if (document == documents_.cend()) return false;
    if (!QFileInfo::exists(*document)) {
        dialogs_->TellFault(*this, QStringLiteral("%1 is no longer there.").arg(*document));
    } else if (!dialogs_->OpenDocument(*document)) {
        dialogs_->TellFault(*this, QStringLiteral("No program was found to open %1.").arg(*document));
    }
    return true;
}

// Over a result line of the last batch that has more to say, its words
// (the same as the command line's on standard error) as the tooltip.
bool TForm1::ShowTipAt(const QPoint& point, const QPoint& global) {
    const QTextCursor cursor = ui->InputFiles->cursorForPosition(point);
    const QRect line = ui->InputFiles->cursorRect(cursor);
    const auto tip = point.y() < line.top() || point.y() > line.bottom()
                         ? tips_.cend()
                         : tips_.constFind(cursor.block().text());
    if (tip == tips_.cend()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(global, *tip, ui->InputFiles->viewport());
    return true;
}

// The list's lines are the blocks of its text, without an empty last one.
int TForm1::LineCount() const {
    const QTextDocument* text = ui->InputFiles->document();
    return text->blockCount() - (text->lastBlock().text().isEmpty() ? 1 : 0);
}

QString TForm1::Line(int index) const {
    return ui->InputFiles->document()->findBlockByNumber(index).text();
}

QStringList TForm1::Lines() const {
    QStringList lines;
    for (int index = 0, count = LineCount(); index < count; ++index) lines += Line(index);
    return lines;
}

void TForm1::SetLines(const QStringList& lines) {
    ui->InputFiles->setPlainText(lines.join(QLatin1Char('\n')));
}

// The block's end is found by position: a cursor move to the end of the
// block would lay the line out first.
void TForm1::ReplaceLine(int index, const QString& text) {
    const QTextBlock block = ui->InputFiles->document()->findBlockByNumber(index);
    QTextCursor cursor(block);
    cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
    cursor.insertText(text);
}

// One edit for all waiting results: the list then lays out only the lines
// it shows, where an edit of each line would lay out every changed line.
void TForm1::ShowResults() {
    if (results_.empty()) return;
    QTextCursor group(ui->InputFiles->document());
    group.beginEditBlock();
    for (const auto& [index, text] : results_) ReplaceLine(index, text);
    group.endEditBlock();
    results_.clear();
}
