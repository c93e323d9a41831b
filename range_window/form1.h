#pragma once
// The period copy window: the operator picks a first and a last day and copies the
// laboratory results of that period into the patient database, one run per press.

#include "date_edit.h"
#include "date_reading.h"
#include "message_boxes.h"
#include "run_details.h"

#include "transfer/connections.h"
#include "transfer/transfer.h"

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QCloseEvent;
class QLabel;
class QProgressBar;
class QPushButton;
class QResizeEvent;

/// The window's caption while a run goes on.
QString RunCaption();

/// The bar's position after one step. A step past maximum starts over from minimum, keeping
/// what went past, so the bar keeps moving however many tests a period lists.
int ProgressStepPosition(int position, int step, int minimum, int maximum);

/// A measure given at 96 pixels per inch, at the given logical resolution.
int Scaled(int pixelsAt96Dpi, double logicalDpi);

/// The program's main window. Creating it loads the client library (EIBClientError when it
/// cannot be loaded) and then runs FormCreate, which connects both databases.
class TForm1 : public QWidget {
    Q_OBJECT

public:
    /// settingsFile is the Reg.INI that FormCreate reads; dateLayout overrides the system's
    /// short date format for both editors.
    explicit TForm1(std::string settingsFile = SettingsFilePath(),
                    std::optional<DateLayout> dateLayout = std::nullopt, QWidget* parent = nullptr);
    ~TForm1() override;

    /// The program's two connections, their transactions and statements.
    TransferConnections Connections;

    QLabel* Label1;
    QLabel* Label2;
    TDateEdit* DateEdit1; ///< first day of the period
    TDateEdit* DateEdit2; ///< last day of the period
    QPushButton* BitBtn1;
    QProgressBar* ProgressBar1;

    /// Start-up: connects both databases; a database error asks the operator whether to go on.
    void FormCreate();
    /// One run over the period of the two editors.
    void BitBtn1Click();
    /// Closes both connections; a failure keeps the window open.
    void FormClose();

    /// Whether start-up asked the program to end (Cancel at the connection failure).
    bool EndRequested() const { return endRequested; }

    /// Whether a run is going on (from the press to the end of TransferAnalyses).
    bool Running() const { return running; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls(const DateLayout& dateLayout);
    void PlaceProgressBar();
    void RequestEnd();
    void OnBitBtn1Clicked();

    void SourceOpened();
    void SourceRow();
    void AnalysisFailed(const AnalysisFailure& failure);
    void SourceExhausted();
    void Repaint(QWidget* control);
    void KeepAlive();

    std::string settingsFile;
    /// What the run going on has done so far, for the end message's details.
    RunCounts runCounts;
    double logicalDpi = 96;
    bool endRequested = false;
    // Whether this window has pushed the wait cursor: a run that failed after setting it
    // leaves it on, and the next run must not push a second one on top.
    bool waitCursorOn = false;
    bool running = false;
    // Set while KeepAlive lets the event loop turn inside a run: input is dropped then.
    bool keepingAlive = false;
    QElapsedTimer sinceKeptAlive;
    static constexpr int kKeepAliveMilliseconds = 50;
};

/// The program's one window while it exists.
extern TForm1* Form1;
