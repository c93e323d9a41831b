#include "form1.h"

#include "password_prompt.h"

#include "ibx/errors.h"
#include "platform/secret_memory.h"
#include "platform/termination.h"
#include "transfer/report_directory.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QInputEvent>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>

#include <chrono>
#include <cmath>

TForm1* Form1 = nullptr;

namespace {

/// A warning of the window's own, a sentence: a line on standard error, never a box that the
/// operator would have to answer or that would stop a run.
void Warn(const std::string& sentence) {
    platform::WriteStandardError("RangeTransfer: " + sentence + "\n");
}

// Measures of the window at 96 pixels per inch.
constexpr int kLeft = 305, kTop = 141;
constexpr int kClientWidth = 421, kClientHeight = 160;
constexpr int kBarHeight = 28;
constexpr int kBarStep = 10;
constexpr int kBarMaxAtStart = 100;
constexpr int kBarMaxInRun = 500;

std::chrono::year_month_day ToYearMonthDay(const QDate& date) {
    return std::chrono::year{date.year()} / static_cast<unsigned>(date.month()) /
           static_cast<unsigned>(date.day());
}

// Every handler of the window ends here: nothing may travel on into Qt's event loop.
template <typename Handler> void Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowDefaultErrorReport(error);
    } catch (...) {
        ShowDefaultErrorReport(std::runtime_error("Unknown error"));
    }
}

} // namespace

QString RunCaption() {
    return QStringLiteral("Копирование анализов");
}

int ProgressStepPosition(int position, int step, int minimum, int maximum) {
    const int next = position + step;
    if (next <= maximum)
        return next;
    const int range = maximum - minimum;
    if (range <= 0)
        return minimum;
    return minimum + (next - maximum) % range;
}

int Scaled(int pixelsAt96Dpi, double logicalDpi) {
    return static_cast<int>(std::lround(pixelsAt96Dpi * logicalDpi / 96.0));
}

TForm1::TForm1(std::string settingsFile, std::optional<DateLayout> dateLayout, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      settingsFile(std::move(settingsFile)) {
    if (QScreen* shown = screen())
        logicalDpi = shown->logicalDotsPerInch();
    CreateControls(dateLayout.value_or(SystemDateLayout()));
    Guarded([this] { FormCreate(); });
}

TForm1::~TForm1() {
    if (waitCursorOn)
        QApplication::restoreOverrideCursor();
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::CreateControls(const DateLayout& dateLayout) {
    const auto s = [this](int pixels) { return Scaled(pixels, logicalDpi); };

    setWindowTitle(QString());
    move(kLeft, kTop);
    resize(s(kClientWidth), s(kClientHeight));

    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    const QColor navy(0, 0, 128);
    colours.setColor(QPalette::WindowText, navy);
    colours.setColor(QPalette::Text, navy);
    colours.setColor(QPalette::ButtonText, navy);
    setPalette(colours);
    setAutoFillBackground(true);

    // The window's fonts are not installed here; Qt takes the first family of the list
    // that is, and the Liberation fonts keep the metrics of the ones named first.
    QFont windowFont(
        QStringList{QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    windowFont.setStyleHint(QFont::SansSerif);
    windowFont.setPixelSize(s(11));
    setFont(windowFont);

    QFont labelFont(
        QStringList{QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")});
    labelFont.setStyleHint(QFont::Serif);
    labelFont.setPixelSize(s(16));
    labelFont.setBold(true);

    Label1 = new QLabel(QStringLiteral("Копировать за период с"), this);
    Label1->setGeometry(s(8), s(18), s(170), s(19));
    Label2 = new QLabel(QStringLiteral("по"), this);
    Label2->setGeometry(s(152), s(46), s(17), s(19));
    for (QLabel* label : {Label1, Label2}) {
        label->setFont(labelFont);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

    DateEdit1 = new TDateEdit(dateLayout, this);
    DateEdit1->setGeometry(s(192), s(18), s(105), s(21));
    DateEdit2 = new TDateEdit(dateLayout, this);
    DateEdit2->setGeometry(s(192), s(46), s(105), s(21));

    BitBtn1 = new QPushButton(QStringLiteral("Копировать"), this);
    BitBtn1->setGeometry(s(104), s(80), s(197), s(35));
    // A push button outside a dialog ignores Enter unless it is an auto-default one.
    BitBtn1->setAutoDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::OnBitBtn1Clicked);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setRange(0, kBarMaxAtStart);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setFocusPolicy(Qt::NoFocus);
    PlaceProgressBar();

    setTabOrder(BitBtn1, DateEdit1);
    setTabOrder(DateEdit1, DateEdit2);
    BitBtn1->setFocus();
}

void TForm1::PlaceProgressBar() {
    const int barHeight = Scaled(kBarHeight, logicalDpi);
    ProgressBar1->setGeometry(0, height() - barHeight, width(), barHeight);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceProgressBar();
}

void TForm1::FormCreate() {
    try {
        // Read once: the names decide whether to ask for a password, then the same settings
        // open the connections. A refused settings file is a connection failure like any.
        const FileSettings settings = ReadSettingsFile(settingsFile);
        // A key no program reads goes where the report folder's problems go: standard error,
        // not a box the operator would have to answer at every start.
        for (const std::string& warning : settings.KeyWarnings)
            Warn(warning);
        // A server asks for the password that an embedded file does not need; without one
        // set, the operator gives it here rather than in the desktop session's environment.
        if (!Connections.Settings.PasswordGiven &&
            (ReachedThroughServer(settings.DBPath) || ReachedThroughServer(settings.DBPath_lab))) {
            std::optional<std::string> password = AskPassword(this);
            if (!password) {
                // As "Cancel" at the connection failure: the program ends without connecting.
                RequestEnd();
                return;
            }
            Connections.SetPassword(*password);
            platform::WipeSecret(*password);
        }
        Connections.OpenConnections(settings);
    } catch (const EDatabaseError& error) {
        // The dialog names neither the database nor the reason, on purpose.
        ShowSettingsRefusal(error);
        if (!AskConnectionFailure())
            RequestEnd();
    }
}

void TForm1::RequestEnd() {
    endRequested = true;
    // Queued, so that the loop ends at its first turn; exit() rather than quit(), which would
    // first try to close the window and so run FormClose.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TForm1::OnBitBtn1Clicked() {
    Guarded([this] { BitBtn1Click(); });
}

void TForm1::BitBtn1Click() {
    // The input filter keeps a click from arriving during a run; this keeps any other way in
    // (a queued call, a test) from nesting a run all the same.
    if (running)
        return;
    setWindowTitle(RunCaption());
    const std::optional<QDate> firstDay = DateEdit1->Date();
    if (!firstDay)
        throw EPeriodError("Дата начала периода не указана или не является датой");
    const std::optional<QDate> lastDay = DateEdit2->Date();
    if (!lastDay)
        throw EPeriodError("Дата окончания периода не указана или не является датой");

    TransferOptions options;
    options.DateFilter = TDateFilter::Period;
    options.FirstDay = ToYearMonthDay(*firstDay);
    options.LastDay = ToYearMonthDay(*lastDay);
    options.MatchPatronymic = true;
    options.CopyLateResults = Connections.Settings.CopyLateResults;
    options.CompareWithRecord = true;
    options.OnSourceOpened = [this] { SourceOpened(); };
    options.OnSourceRow = [this] { SourceRow(); };
    options.OnTestFailed = [this](const AnalysisFailure& failure) { AnalysisFailed(failure); };
    options.OnSourceExhausted = [this] { SourceExhausted(); };
    // The run's report in ReportDirectory, when Reg.INI names one; the window shows nothing
    // of it.
    DirectoryRunReport report(Connections.Settings.ReportDirectory, Connections.Settings.ReportDays,
                              ReportProgram::RangeTransfer, std::chrono::system_clock::now(), Warn);
    // Every test is counted for the end message's details; the report gets its line too.
    runCounts = RunCounts{};
    options.OnTestExamined =
        report.Hearing([this](const ExaminedAnalysis& examined) { runCounts.Add(examined); });
    running = true;
    sinceKeptAlive.invalidate();
    QCoreApplication::instance()->installEventFilter(this);
    struct RunEnd {
        TForm1* form;
        ~RunEnd() {
            QCoreApplication::instance()->removeEventFilter(form);
            form->running = false;
        }
    } runEnd{this};
    TransferAnalyses(Connections, options);
    report.Finish();

    setWindowTitle(QString());
    ProgressBar1->setValue(0);
    Repaint(ProgressBar1);
}

void TForm1::SourceOpened() {
    if (waitCursorOn) {
        QApplication::changeOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        waitCursorOn = true;
    }
    ProgressBar1->setValue(0);
    ProgressBar1->setMaximum(kBarMaxInRun);
    ProgressBar1->setMinimum(0);
    Repaint(ProgressBar1);
}

void TForm1::SourceRow() {
    ProgressBar1->setValue(ProgressStepPosition(ProgressBar1->value(), kBarStep,
                                                ProgressBar1->minimum(), ProgressBar1->maximum()));
    Repaint(ProgressBar1);
    // Re-enters Qt's event loop inside the run, behind the input filter of eventFilter.
    KeepAlive();
}

void TForm1::KeepAlive() {
    // A long run holds the only thread; the desktop still wants repaints and answers to its
    // pings, or it offers to kill a window that is "not responding". Serve them now and then,
    // but not the operator's input: while this loop turns, the filter drops every input event
    // and close request, so nothing can start a second run inside this one, or close the
    // connections under it.
    if (sinceKeptAlive.isValid() && sinceKeptAlive.elapsed() < kKeepAliveMilliseconds)
        return;
    keepingAlive = true;
    QCoreApplication::processEvents(QEventLoop::AllEvents, kKeepAliveMilliseconds);
    keepingAlive = false;
    sinceKeptAlive.start();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (keepingAlive &&
        (dynamic_cast<QInputEvent*>(event) != nullptr || event->type() == QEvent::Close ||
         event->type() == QEvent::Shortcut || event->type() == QEvent::ShortcutOverride)) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::AnalysisFailed(const AnalysisFailure& failure) {
    ShowPlainMessage(AnalysisFailureText(failure.IndicatorName));
}

void TForm1::SourceExhausted() {
    ShowPlainMessage(QStringLiteral("OK!"), RunDetailsText(runCounts));
    if (waitCursorOn) {
        QApplication::restoreOverrideCursor();
        waitCursorOn = false;
    }
}

void TForm1::Repaint(QWidget* control) {
    // The run holds the only thread, so a change waiting for the event loop would show only
    // after the run; paint it now.
    control->repaint();
}

void TForm1::FormClose() {
    Connections.CloseConnections();
}

void TForm1::closeEvent(QCloseEvent* event) {
    bool closed = false;
    Guarded([this, &closed] {
        FormClose();
        closed = true;
    });
    // The window stays open after a failed close; the operator can close it again. An
    // accepted close of the last window is the end request: Qt then ends the loop.
    if (closed)
        event->accept();
    else
        event->ignore();
}
