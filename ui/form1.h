// The main window: the list of source and result lines, the output directory,
// Convert/Stop, and the progress of the file in hand. The batch itself is the
// shared batch unit's; this class only drives it from the list.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"

class QCloseEvent;
class QFileDialog;
class QPoint;
class QTimer;

namespace Ui {
class TForm1;
}

// How the window puts its questions to the user and hands documents to the
// desktop. Tests answer them without a modal dialog; a seam that does not
// answer the questions beyond the two file dialogs says "Not now" and opens
// nothing.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // The full paths of the files chosen in `OpenD`; none when cancelled.
    virtual QStringList ChooseSources(QFileDialog& OpenD) = 0;
    // The full path of the folder chosen in `SaveD`, a folder chooser; empty
    // when cancelled.
    virtual QString ChooseDestination(QFileDialog& SaveD) = 0;
    // Where to copy the default templates `installed`: to `here`, the
    // current directory's template file (Copy), to `own`, the writer's own
    // that every directory without one uses (empty where there is no home
    // for it), or nowhere (Not now).
    enum class TemplateCopy { NotNow, Here, Own };
    virtual TemplateCopy OfferTemplates(QWidget& window, const QString& installed, const QString& here,
                                        const QString& own);
    // Tells of a fault outside any conversion, such as a copy that failed.
    virtual void TellFault(QWidget& window, const QString& text);
    // Opens a written document in the desktop's browser; false when nothing
    // could open it.
    virtual bool OpenDocument(const QString& path);
};

// The window follows each conversion of its batch as its observer: it keeps
// the figures for Timer1Timer, serves its events after the lines of the
// file in hand, and hands the engine a Stop asked for meanwhile.
class TForm1 : public QWidget, public movrel::ConversionObserver {
    Q_OBJECT

  public:
    // Without `dialogs` the window shows its real, modal dialogs.
    explicit TForm1(FileDialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    void ProgressChanged(const movrel::ConversionProgress& progress) override;
    bool AfterLine(const movrel::ConversionProgress& progress) override;

  public slots:
    void B_DoItClick();
    void B_InputClick();
    void B_OutputClick();
    void B_ClearFLClick();
    void Timer1Timer();

    // Start-up: adds the paths of the command line to the list, then offers
    // the default templates when neither the current directory nor the
    // writer's own folder has a template file.
    void Start(const QStringList& paths);
    // Adds files as list lines, and the .txt files directly in a folder.
    void AddSources(const QStringList& paths);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OfferTemplates();
    bool CopyTemplates(const QString& installed, const QString& destination);
    bool ListViewportEvent(QEvent* event);
    bool OpenDocumentAt(const QPoint& point);
    bool ShowTipAt(const QPoint& point, const QPoint& global);

    int LineCount() const;
    QString Line(int index) const;
    QStringList Lines() const;
    void SetLines(const QStringList& lines);
    void ReplaceLine(int index, const QString& text);
    void ShowResults();

    std::unique_ptr<Ui::TForm1> ui;
    QTimer* Timer1;
    QFileDialog* OpenD;
    QFileDialog* SaveD;
    FileDialogs* dialogs_;

    bool Converting = false;
    bool closing_ = false;    // the window was closed during the batch in hand
    bool stopAsked_ = false;  // Stop, or a close, since the engine last heard it
    // The figures of the conversion in hand, or of the last one, as Timer1Timer shows them.
    movrel::ConversionProgress progress_;
    // What the window's batches convert with. The title the format carries
    // from file to file goes on from one batch to the next, as the window's
    // conversions are one series from start-up on.
    movrel::ConversionState state_;
    std::unique_ptr<movrel::TemplateSet> templates_;
    std::string title_;
    std::chrono::steady_clock::time_point lastServed_;
    int linesUnlooked_ = 0;          // lines translated since the clock was read
    std::int64_t lookedAtByte_ = 0;  // the file position when it was read
    // Result lines not yet in the list; they go in together when the window
    // is next served, so the list is edited once per serving.
    std::vector<std::pair<int, QString>> results_;
    // The first document of each result line of the last batch. The line's
    // text names it: equal result lines of one batch share their output base.
    QHash<QString, QString> documents_;
    // What more each result line of the last batch has to say, by its text as
    // documents_: the fault's reason and the source's warnings.
    QHash<QString, QString> tips_;
};
