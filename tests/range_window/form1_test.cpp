// The period window driven as an operator drives it, over real embedded databases: typing
// into the editors, pressing the button and answering the boxes as they open.

#include "box_answerer.h"
#include "form1.h"
#include "qt_printers.h"

#include "fixture.h"
#include "transfer_databases.h"

#include <QFontInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::ExecuteSql;
using testsupport::TempDir;

// Handed to the window explicitly, so the texts typed below mean the same dates whatever the
// system's short date format is.
const DateLayout dayDot{DateLayout::Order::DayFirst, u'.', true};
const DateLayout dayDotShortYear{DateLayout::Order::DayFirst, u'.', false};

const QString kConnectionFailure = QStringLiteral("Невозможно подключиться к базе данных.");

// Card 1 with tests of 5 March 2005: type 101 with haemoglobin and erythrocytes, type 102
// with glucose.
constexpr const char* kPatientCard =
    "insert into karta (nom, fam, Imja, Otch) values (1, 'Иванов', 'Иван', 'Иванович');";
// The two tests lie on one day but differ in type, so each can be copied or fail on its own. The
// value 'BAD' is ordinary text that the database accepts; it fails only in the case that adds a
// constraint against it on the patient side.
constexpr const char* kLabTests = R"(
    insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
        values (1, 1, 1, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
    insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)
        values (2, 2, 1, '2005-03-05', 'Иванов', 'Иван', 'Иванович');
    insert into lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) values (1, 1, 1, 1, '140');
    insert into lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) values (2, 1, 1, 2, 'BAD');
    insert into lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) values (3, 2, 2, 4, '5.2');
)";

const std::vector<std::string> kAllCopied = {"1 51 61 2005-03-05 [140]", "1 51 62 2005-03-05 [4.5]",
                                             "1 52 64 2005-03-05 [5.2]"};

// Every case gets its own directory, databases and settings file, so rows written by one run
// cannot reach another case. Cases that need other settings rewrite or remove Reg.INI before the
// window is constructed, because the constructor already reads it and connects.
class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        ExecuteSql(dbs.patient, kPatientCard);
        ExecuteSql(dbs.lab, kLabTests);
        WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    }

    // Qt keeps override cursors on a stack and each restore removes one entry, hence the loop.
    void TearDown() override {
        // A window left over must not keep its wait cursor for the next case.
        while (QApplication::overrideCursor() != nullptr)
            QApplication::restoreOverrideCursor();
    }

    // Boxes about the connection open inside the constructor, so their answers have to be queued
    // before this call. The window is shown unconditionally; cases about ending the program
    // construct the form themselves instead.
    std::unique_ptr<TForm1> OpenWindow(const DateLayout& layout = dayDot) {
        auto form = std::make_unique<TForm1>(dir.File("Reg.INI"), layout);
        form->show();
        form->activateWindow();
        return form;
    }

    // The cursor goes to the first place, without a selection, before the keys are sent, so the
    // text fills the field from its beginning. An empty text sends no keys and leaves the editor
    // as it was.
    static void Type(TDateEdit* edit, const QString& text) {
        edit->setFocus();
        edit->home(false);
        QTest::keyClicks(edit, text);
    }

    static void TypePeriod(TForm1& form, const QString& first, const QString& last) {
        Type(form.DateEdit1, first);
        Type(form.DateEdit2, last);
    }

    // The whole run happens inside the click: its boxes are answered from within their own event
    // loops, and control returns here afterwards. The cases can therefore check the outcome on the
    // next line.
    static void Press(TForm1& form) { QTest::mouseClick(form.BitBtn1, Qt::LeftButton); }

    // The order of these members matters: the databases are created inside the directory, so it
    // has to be constructed first, and it is destroyed after them.
    TempDir dir;
    TransferDatabases dbs = CreateTransferDatabases(dir);
    BoxAnswerer boxes;
};

// Compares what the boxes have in common. The default button and the wait cursor are checked
// separately by the cases they matter to.
void ExpectBox(const SeenBox& seen, const QString& title, const QString& text,
               QMessageBox::Icon icon, const QStringList& buttons) {
    EXPECT_EQ(seen.title, title);
    EXPECT_EQ(seen.text, text);
    EXPECT_EQ(seen.icon, icon);
    EXPECT_EQ(seen.buttons, buttons);
}

// --- start-up -------------------------------------------------------------------------

TEST_F(WindowTest, BothDatabasesReachableOpensQuietlyReadyForTheOperator) {
    auto form = OpenWindow();
    // Qt reports a focus widget only for the active window, so the focus check below needs this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(form->windowTitle(), QString());
    // The blank field keeps its separators and shows two, two and four empty places, the year
    // width coming from the layout.
    EXPECT_EQ(form->DateEdit1->FieldText(), QStringLiteral("  .  .    "));
    EXPECT_EQ(form->DateEdit2->FieldText(), QStringLiteral("  .  .    "));
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->ProgressBar1->minimum(), 0);
    EXPECT_EQ(form->ProgressBar1->maximum(), 100);
    EXPECT_EQ(QApplication::focusWidget(), form->BitBtn1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(form->Connections.IBDatabase1.Connected());
    EXPECT_TRUE(form->Connections.IBDatabase2.Connected());
    // Opening the connections alone must not leave a transaction running; one is started by a
    // press of the button.
    EXPECT_FALSE(form->Connections.IBTransaction1.Active());
    EXPECT_FALSE(form->Connections.IBTransaction2.Active());
}

TEST_F(WindowTest, ControlsStandWhereTheLayoutPutsThemAt96Dpi) {
    auto form = OpenWindow();
    // The coordinates below are pixels at 96 dpi. Under another resolution they would all be wrong
    // at once, so the case stops here with one clear message.
    ASSERT_EQ(form->logicalDpiX(), 96) << "the offscreen screen is expected at 96 dpi";
    EXPECT_EQ(form->pos(), QPoint(305, 141));
    EXPECT_EQ(form->size(), QSize(421, 160));
    EXPECT_EQ(form->Label1->geometry(), QRect(8, 18, 170, 19));
    EXPECT_EQ(form->Label2->geometry(), QRect(152, 46, 17, 19));
    EXPECT_EQ(form->DateEdit1->geometry(), QRect(192, 18, 105, 21));
    EXPECT_EQ(form->DateEdit2->geometry(), QRect(192, 46, 105, 21));
    EXPECT_EQ(form->BitBtn1->geometry(), QRect(104, 80, 197, 35));
    EXPECT_EQ(form->ProgressBar1->geometry(), QRect(0, 132, 421, 28));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Копировать за период с"));
    EXPECT_EQ(form->Label2->text(), QStringLiteral("по"));
    EXPECT_EQ(form->BitBtn1->text(), QStringLiteral("Копировать"));
    EXPECT_TRUE(form->BitBtn1->icon().isNull());

    // Sizeable: the bar keeps to the bottom edge over the whole width.
    form->resize(600, 300);
    // The bar keeps its height of 28, so its top moves from 160 - 28 = 132 to 300 - 28 = 272.
    EXPECT_EQ(form->ProgressBar1->geometry(), QRect(0, 272, 600, 28));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
}

TEST_F(WindowTest, FontsAndColoursAreTheWindowsOwn) {
    auto form = OpenWindow();
    const QColor navy(0, 0, 128);
    // QFontInfo describes the font actually matched on the machine, not the one asked for, so this
    // case also needs the Liberation fonts to be installed.
    const QFontInfo label(form->Label1->font());
    EXPECT_EQ(label.family(), QStringLiteral("Liberation Serif"));
    EXPECT_TRUE(label.bold());
    EXPECT_EQ(label.pixelSize(), 16);
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), navy);
    EXPECT_EQ(QFontInfo(form->Label2->font()).family(), QStringLiteral("Liberation Serif"));

    const QFontInfo window(form->BitBtn1->font());
    EXPECT_EQ(window.family(), QStringLiteral("Liberation Sans"));
    EXPECT_EQ(window.pixelSize(), 11);
    EXPECT_EQ(form->BitBtn1->palette().color(QPalette::ButtonText), navy);
    EXPECT_EQ(form->DateEdit1->palette().color(QPalette::Text), navy);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
}

TEST_F(WindowTest, TabGoesFromTheButtonToTheFirstDayThenTheLastDayAndBack) {
    auto form = OpenWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    ASSERT_EQ(QApplication::focusWidget(), form->BitBtn1);
    const std::vector<QWidget*> expected = {form->DateEdit1, form->DateEdit2, form->BitBtn1};
    for (QWidget* next : expected) {
        // The key goes to whichever widget has the focus, so each step starts where the last one
        // ended. Three steps close the circle, which shows that no other control takes part in it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    EXPECT_EQ(form->ProgressBar1->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, MissingSettingsAskThenOkOpensAndAPressFindsNoDatabase) {
    // Has to happen before the window is constructed, since that is when the file is looked for.
    std::remove(dir.File("Reg.INI").c_str());
    auto form = OpenWindow();

    ASSERT_EQ(boxes.seen.size(), 1u);
    ExpectBox(boxes.seen[0], "Error", kConnectionFailure, QMessageBox::Critical, {"OK", "Cancel"});
    EXPECT_EQ(boxes.seen[0].defaultButton, "OK");
    EXPECT_FALSE(form->EndRequested());
    EXPECT_TRUE(form->isVisible());

    TypePeriod(*form, "05.03.2005", "05.03.2005");
    Press(*form);
    // The first box came from opening the window, so the one from the press is at index 1.
    ASSERT_EQ(boxes.seen.size(), 2u);
    ExpectBox(boxes.seen[1], ProgramTitle(), "Cannot perform operation -- DB is not open.",
              QMessageBox::Critical, {"OK"});
    // The run's caption stays after a failed run; a run that reaches its end clears it.
    EXPECT_EQ(form->windowTitle(), RunCaption());
    // With the patient database closed the run fails before any transaction begins. The case with
    // only the laboratory missing gets one step further.
    EXPECT_FALSE(form->Connections.IBTransaction1.Active());
    EXPECT_TRUE(PatientResults(dbs.patient).empty());
}

TEST_F(WindowTest, ARefusedSettingsValueIsNamedWithFileAndKeyBeforeTheQuestion) {
    // One rule for every key: the window says what DailyTransfer says of the same file.
    testsupport::WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + dbs.patient +
                                                    "\nDBPath_lab=" + dbs.lab +
                                                    "\nConnectTimeout=0\n");
    auto form = OpenWindow();
    // Two boxes in a fixed order: first the exact reason, then the general question whether to go
    // on without a connection.
    ASSERT_EQ(boxes.seen.size(), 2u) << boxes.Texts().join("|").toStdString();
    ExpectBox(boxes.seen[0], ProgramTitle(),
              QString::fromStdString(dir.File("Reg.INI")) +
                  ": ConnectTimeout must be a whole number of seconds above 0, not \"0\"",
              QMessageBox::Critical, {"OK"});
    EXPECT_EQ(boxes.seen[1].text, kConnectionFailure);
    // Both paths are valid, yet nothing is opened: one refused value stops the connecting
    // altogether.
    EXPECT_FALSE(form->Connections.IBDatabase1.Connected());
}

TEST_F(WindowTest, AMisspelledKeyIsALineOnStandardErrorAndTheWindowOpensAsEver) {
    testsupport::WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + dbs.patient +
                                                    "\nDBPath_lab=" + dbs.lab +
                                                    "\nCopyLateResult=yes\n");
    // Capturing has to begin before the window is constructed, because the settings are read and
    // the line is written there.
    testing::internal::CaptureStderr();
    auto form = OpenWindow();
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole output is compared, including the final line break, so any further message on
    // standard error would fail the case.
    EXPECT_EQ(err, "RangeTransfer: " + dir.File("Reg.INI") +
                       ": unknown key CopyLateResult in [options] is ignored (the nearest known "
                       "key is CopyLateResults)\n");
    EXPECT_TRUE(boxes.seen.empty()) << boxes.Texts().join("|").toStdString();
    EXPECT_TRUE(form->Connections.IBDatabase2.Connected());
    // The value of the misspelled key must not slip into the setting it resembles, which keeps its
    // default.
    EXPECT_FALSE(form->Connections.Settings.CopyLateResults);
}

TEST_F(WindowTest, LaboratoryUnreachableLeavesThePatientSideActiveUntilTheWindowCloses) {
    // The patient path stays valid and only the laboratory file is missing, so the first
    // connection succeeds and the second fails.
    WriteRegIni(dir.Path(), dbs.patient, dir.File("no-such-lab.fdb"));
    auto form = OpenWindow();
    ASSERT_EQ(boxes.Texts(), QStringList{kConnectionFailure});
    EXPECT_TRUE(form->Connections.IBDatabase1.Connected());
    EXPECT_FALSE(form->Connections.IBDatabase2.Connected());

    TypePeriod(*form, "05.03.2005", "05.03.2005");
    Press(*form);
    ASSERT_EQ(boxes.seen.size(), 2u);
    EXPECT_EQ(boxes.seen[1].text, "Cannot perform operation -- DB is not open.");
    // The run begins the patient transaction before it finds the laboratory closed, and the
    // failure leaves that transaction open.
    EXPECT_TRUE(form->Connections.IBTransaction1.Active());

    // Closing after the failed run commits what it left and closes the connection.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->Connections.IBTransaction1.Active());
    EXPECT_FALSE(form->Connections.IBDatabase1.Connected());
    EXPECT_EQ(boxes.seen.size(), 2u);
}

// Every answer but "OK" ends the program before the window stays on screen, without
// FormClose: the patient connection made before the failure is still open when the loop ends.
class CancelTest : public WindowTest, public testing::WithParamInterface<BoxAnswer::Kind> {};

TEST_P(CancelTest, AnyAnswerButOkEndsTheProgramAtOnceWithStatusZero) {
    // An empty laboratory path is enough to make that connection fail and bring up the question.
    WriteRegIni(dir.Path(), dbs.patient, "");
    BoxAnswer answer{GetParam(), "Cancel"};
    boxes.Queue(answer);
    // Built directly because OpenWindow would show the window, which the program must not do once
    // an end has been requested.
    auto form = std::make_unique<TForm1>(dir.File("Reg.INI"), dayDot);
    ASSERT_EQ(boxes.Texts(), QStringList{kConnectionFailure});
    EXPECT_TRUE(form->EndRequested());

    // What the program does next: show only when no end was asked for, then run the loop.
    if (!form->EndRequested())
        form->show();
    // QCoreApplication::exit has no effect before a loop is running, so an end requested in the
    // constructor could get lost. In that case the timer ends the loop after five seconds with 7,
    // and the test fails on the status instead of hanging.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(5000);
    EXPECT_EQ(QApplication::exec(), 0) << "the loop did not end on the request";
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->Connections.IBDatabase1.Connected()) << "FormClose must not have run";
}

// Gives each case a readable suffix in place of a number. GoogleTest wants these names unique and
// made of letters, digits and underscores, which is why the title bar case has no spaces. The
// default branch serves the kinds not listed above it.
std::string AnswerName(const testing::TestParamInfo<BoxAnswer::Kind>& info) {
    switch (info.param) {
    case BoxAnswer::Kind::Button:
        return "Cancel";
    case BoxAnswer::Kind::Escape:
        return "Escape";
    case BoxAnswer::Kind::CloseByTitleBar:
        return "TitleBarClose";
    default:
        return "Enter";
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelTest,
                         testing::Values(BoxAnswer::Kind::Button, BoxAnswer::Kind::Escape,
                                         BoxAnswer::Kind::CloseByTitleBar),
                         AnswerName);

// --- a run ----------------------------------------------------------------------------

struct BadPeriod {
    const char* first;
    const char* last;
    const char* message;
};

class BadPeriodTest : public WindowTest, public testing::WithParamInterface<BadPeriod> {};

TEST_P(BadPeriodTest, ReportsTheEditorAndStartsNothing) {
    auto form = OpenWindow();
    // An empty string leaves the editor as it opened, which is how the blank cases are made.
    TypePeriod(*form, GetParam().first, GetParam().last);
    Press(*form);

    ASSERT_EQ(boxes.seen.size(), 1u);
    ExpectBox(boxes.seen[0], ProgramTitle(), QString::fromUtf8(GetParam().message),
              QMessageBox::Critical, {"OK"});
    // The dates are checked before the wait cursor is set, unlike the failures further on in a
    // run.
    EXPECT_FALSE(boxes.seen[0].waitCursor);
    // The caption is set before the dates are checked, and it stays when they are refused.
    EXPECT_EQ(form->windowTitle(), RunCaption());
    EXPECT_FALSE(form->Connections.IBTransaction1.Active());
    EXPECT_FALSE(form->Connections.IBTransaction2.Active());
    EXPECT_EQ(form->ProgressBar1->maximum(), 100) << "the bar is reset only by a started run";
    EXPECT_TRUE(PatientResults(dbs.patient).empty());
}

constexpr const char* kNoFirstDay = "Дата начала периода не указана или не является датой.";
constexpr const char* kNoLastDay = "Дата окончания периода не указана или не является датой.";

// The names are matched to the cases by position alone, so both lists have to be kept in the same
// order and of the same length.
std::string BadPeriodName(const testing::TestParamInfo<BadPeriod>& info) {
    static const char* const names[] = {"BothBlank", "FirstNotADate", "LastBlank", "LastNotADate",
                                        "FirstWithoutYear"};
    return names[info.index];
}

// The first editor is checked first and its failure ends the press, so two blank editors give a
// single box about the first day. "05.03." has no digit in the year and counts as no date.
INSTANTIATE_TEST_SUITE_P(Editors, BadPeriodTest,
                         testing::Values(BadPeriod{"", "", kNoFirstDay},
                                         BadPeriod{"31.02.2005", "05.03.2005", kNoFirstDay},
                                         BadPeriod{"05.03.2005", "", kNoLastDay},
                                         BadPeriod{"05.03.2005", "31.02.2005", kNoLastDay},
                                         BadPeriod{"05.03.", "05.03.2005", kNoFirstDay}),
                         BadPeriodName);

TEST_F(WindowTest, FailedTestIsReportedByNameAndALaterPressCopiesItWhole) {
    // The constraint lets '140' in and refuses 'BAD', so the first test fails at its second row,
    // after one row has already been accepted.
    ExecuteSql(dbs.patient,
               "alter table lab_issl_bol add constraint no_bad_result check (result <> 'BAD');");
    auto form = OpenWindow();
    TypePeriod(*form, "05.03.2005", "05.03.2005");
    struct State {
        QString caption;
        int barValue, barMaximum;
        bool patientActive, labActive;
    };
    std::vector<State> states;
    // Records the window's state while each box is open. Once the press returns, the caption, the
    // bar position and the transactions have been reset and could no longer be seen.
    boxes.whileOpen = [&](const SeenBox&) {
        states.push_back({form->windowTitle(), form->ProgressBar1->value(),
                          form->ProgressBar1->maximum(), form->Connections.IBTransaction1.Active(),
                          form->Connections.IBTransaction2.Active()});
    };
    Press(*form);

    ASSERT_EQ(boxes.seen.size(), 2u);
    // The box names the indicator whose row was refused, and the run goes on: the end message
    // follows as the second box.
    ExpectBox(boxes.seen[0], ProgramTitle(),
              QStringLiteral("Ошибка записи для показателя - Эритроциты"), QMessageBox::NoIcon,
              {"OK"});
    ExpectBox(boxes.seen[1], ProgramTitle(), "OK!", QMessageBox::NoIcon, {"OK", "Show Details..."});
    EXPECT_TRUE(boxes.seen[0].waitCursor);
    EXPECT_TRUE(boxes.seen[1].waitCursor);
    EXPECT_EQ(states[1].caption, RunCaption());
    // Two tests at 10 each make 20 of 500. The failed test counts like the copied one.
    EXPECT_EQ(states[1].barValue, 20) << "one step per listed test";
    EXPECT_EQ(states[1].barMaximum, 500);
    // The end message comes before the final commits.
    EXPECT_TRUE(states[1].patientActive);
    EXPECT_TRUE(states[1].labActive);

    EXPECT_EQ(form->windowTitle(), QString());
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    // The position returns to 0 but the maximum of 500 remains; the initial 100 does not come
    // back.
    EXPECT_EQ(form->ProgressBar1->maximum(), 500);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(form->Connections.IBTransaction1.Active());
    // Only the glucose row is there. The '140' accepted before the refusal has been undone along
    // with its test.
    EXPECT_FALSE(form->Connections.IBTransaction2.Active());
    // No partial rows of the failed test.
    EXPECT_EQ(PatientResults(dbs.patient), (std::vector<std::string>{kAllCopied[2]}));

    // The constraint is still in place; only the laboratory value changes, so the next press can
    // copy the failed test. The glucose already copied must not appear a second time.
    ExecuteSql(dbs.lab, "update lab_issl_bol set result = '4.5' where result = 'BAD';");
    Press(*form);
    // Skips the two boxes of the first press, leaving those of the second.
    EXPECT_EQ(boxes.Texts().mid(2), QStringList{"OK!"});
    EXPECT_EQ(PatientResults(dbs.patient), kAllCopied);

    // A second press over the same period finds everything there already.
    Press(*form);
    EXPECT_EQ(boxes.Texts().mid(3), QStringList{"OK!"});
    EXPECT_EQ(PatientResults(dbs.patient), kAllCopied);
    EXPECT_EQ(form->windowTitle(), QString());
}

TEST_F(WindowTest, TheEndMessageOffersWhatTheRunDidAndWhereTheRecordDisagrees) {
    // Card 1's glucose held with another value, card 3's test the laboratory no longer lists,
    // and a test of a card the patient database lacks.
    ExecuteSql(dbs.patient, "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
                            " values (1, 52, 64, '2005-03-05', '9.9');"
                            "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result)"
                            " values (3, 51, 61, '2005-03-05', '120');");
    // Card 2 exists nowhere in the patient database, so this test is listed in the period but
    // cannot be copied.
    ExecuteSql(dbs.lab, "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)"
                        " values (3, 1, 2, '2005-03-05', 'Петров', 'Пётр', 'Ильич');"
                        "insert into lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result)"
                        " values (4, 3, 1, 1, '130');");
    auto form = OpenWindow();
    TypePeriod(*form, "05.03.2005", "05.03.2005");
    QString details;
    // The lambda returns nothing, as the ASSERT macros inside it require: they leave the function
    // with a plain return.
    boxes.whileOpen = [&details](const SeenBox&) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        // The button that unfolds the details has the action role, and clicking it leaves the box
        // open. The text can then be read before the box is answered.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click();
        const auto* shown = box->findChild<QTextEdit*>();
        ASSERT_NE(shown, nullptr) << "no details to open";
        EXPECT_TRUE(shown->isVisible());
        details = shown->toPlainText();
    };
    Press(*form);
    EXPECT_EQ(boxes.Texts(), QStringList{"OK!"});
    // Three tests fall on the day. The first is copied with its two rows, 'BAD' included, since no
    // constraint is set here. The glucose is already there, but with 9.9 against 5.2, and the
    // third test has no card. The two disagreements are that glucose value and card 3's row, which
    // has no counterpart in the laboratory.
    EXPECT_EQ(details, "Tests of the period: 3\n"
                       "Copied: 1 (2 rows)\n"
                       "Not copied: 2 (already there 1, no card 1)\n"
                       "Disagreements with the laboratory: 2 (values differ 1, not in laboratory "
                       "1)");
}

TEST_F(WindowTest, EnterAndSpaceOnTheButtonStartARunLikeAClick) {
    auto form = OpenWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The fixture has no tests on 6 March, so each run ends with just its end message.
    TypePeriod(*form, "06.03.2005", "06.03.2005");
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        // The focus is put back on the button before each key, so the second key does not depend
        // on where the first run left it.
        form->BitBtn1->setFocus();
        QTest::keyClick(form->BitBtn1, key);
    }
    EXPECT_EQ(boxes.Texts(), (QStringList{"OK!", "OK!"}));
}

TEST_F(WindowTest, FirstDayAfterTheLastListsNothingButEndsNormally) {
    auto form = OpenWindow();
    TypePeriod(*form, "06.03.2005", "05.03.2005");
    int barMaximumAtEnd = 0;
    // The maximum while the box is open tells a started run from a refused period: 500 here,
    // against the initial 100 when an editor is rejected.
    boxes.whileOpen = [&](const SeenBox&) { barMaximumAtEnd = form->ProgressBar1->maximum(); };
    Press(*form);

    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "OK!");
    EXPECT_TRUE(boxes.seen[0].waitCursor);
    EXPECT_EQ(barMaximumAtEnd, 500);
    EXPECT_EQ(form->ProgressBar1->value(), 0);
    EXPECT_EQ(form->windowTitle(), QString());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(PatientResults(dbs.patient).empty());
}

// The bar: 50 listed tests fill it, the 51st starts it over. Tests without a card are
// listed and stepped over all the same.
class BarTest : public WindowTest, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(BarTest, OneStepPerListedTest) {
    const auto [listed, expectedPosition] = GetParam();
    std::string sql;
    // The numbers start at 100 to keep clear of the fixture's tests 1 and 2, and the day in April
    // keeps those tests out of the period. There is no card 999, so nothing is copied.
    for (int i = 0; i < listed; ++i)
        sql += "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch) values (" +
               std::to_string(100 + i) + ", 1, 999, '2005-04-01', 'Петров', 'Пётр', 'Петрович');\n";
    ExecuteSql(dbs.lab, sql);
    auto form = OpenWindow();
    TypePeriod(*form, "01.04.2005", "01.04.2005");
    int position = -1;
    // The position is read while the end message is open, because it is back at 0 when the press
    // returns. The -1 would remain if no box had opened.
    boxes.whileOpen = [&](const SeenBox&) { position = form->ProgressBar1->value(); };
    Press(*form);
    EXPECT_EQ(boxes.Texts(), QStringList{"OK!"});
    EXPECT_EQ(position, expectedPosition);
}

// Each test moves the bar by 10, so 50 tests reach the maximum of 500. The next step would be 510;
// the bar starts over instead and stands at 10.
INSTANTIATE_TEST_SUITE_P(Listed, BarTest,
                         testing::Values(std::pair{1, 10}, std::pair{50, 500}, std::pair{51, 10}));

// A failure outside the per-test guard after the wait cursor went on: the patient match of
// card 2 reads a column that divides by zero while the fault table names the card.
TEST_F(WindowTest, RunFailingAfterTheWaitCursorLeavesItOnceAndTheNextRunClearsIt) {
    // A view with the columns of the dropped table takes its name, so the window's queries work
    // unchanged. The role needs a new grant because the old rights went with the table. The
    // division is evaluated only for a card listed in the fault table, here card 1, to which both
    // fixture tests belong.
    ExecuteSql(dbs.patient, R"(
        create table karta_rows (nom integer not null primary key, fam varchar(40),
                                 Imja varchar(30), Otch varchar(30));
        create table fault (nom integer);
        commit;
        drop table karta;
        create view karta (nom, fam, Imja, Otch) as
            select nom, fam, Imja,
                   iif(exists (select 1 from fault where fault.nom = karta_rows.nom),
                       cast(1 / 0 as varchar(30)), Otch)
            from karta_rows;
        grant select on karta to role DOK;
        insert into karta_rows values (1, 'Иванов', 'Иван', 'Иванович');
        insert into fault values (1);
    )");
    auto form = OpenWindow();
    TypePeriod(*form, "05.03.2005", "05.03.2005");
    // Fails twice on purpose: a run that added its own wait cursor to one left over would need two
    // restores afterwards.
    for (int run = 0; run < 2; ++run) {
        Press(*form);
        ASSERT_EQ(boxes.seen.size(), static_cast<std::size_t>(run + 1));
        EXPECT_EQ(boxes.seen.back().icon, QMessageBox::Critical);
        EXPECT_TRUE(boxes.seen.back().waitCursor);
        EXPECT_EQ(form->windowTitle(), RunCaption());
        EXPECT_TRUE(form->Connections.IBTransaction1.Active());
    }

    // With the table empty the division is no longer reached and the same view can be read
    // normally.
    ExecuteSql(dbs.patient, "delete from fault;");
    Press(*form);
    EXPECT_EQ(boxes.Texts().mid(2), QStringList{"OK!"});
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no wait cursor stacked by the failures";
    EXPECT_EQ(form->windowTitle(), QString());
    // Only the number of rows is checked: two of the first test and one of the second, with 'BAD'
    // among them because nothing refuses it here.
    EXPECT_EQ(PatientResults(dbs.patient).size(), 3u);
}

// --- two-digit years ----------------------------------------------------------------------

// A two-digit year lies from 60 years before to 39 years after the current one; the lab holds
// a test on 5 March of each year of the case, and the window must copy the right one.
class TwoDigitYearTest : public WindowTest, public testing::WithParamInterface<int> {};

TEST_P(TwoDigitYearTest, CopiesTheTestOfTheYearTheDigitsMean) {
    // The window takes the current year from the clock, so the case has to follow the clock too
    // instead of using fixed years.
    const int currentYear = QDate::currentDate().year();
    const int typedOffset = GetParam();
    // Offsets outside -60 to 39 belong to the other century. Offset 40 becomes -60 and offset -61
    // becomes 39: in 2026 the latter types 65, from 1965, and means 2065.
    const int meantOffset = typedOffset > 39    ? typedOffset - 100
                            : typedOffset < -60 ? typedOffset + 100
                                                : typedOffset;
    const int meantYear = currentYear + meantOffset;
    // The same two digits in the other century, which must not be copied.
    const int otherYear = meantYear + (meantOffset >= 0 ? -100 : 100);
    std::string sql;
    // Starts above the fixture's keys. Each year uses one number both for its test and for its
    // result row.
    int key = 10;
    for (int year : {meantYear, otherYear}) {
        const std::string day = "'" + std::to_string(year) + "-03-05'";
        const std::string n = std::to_string(key++);
        // The result is the year itself, so a wrongly copied row shows at once which century was
        // taken.
        sql += "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch) values (" +
               n + ", 1, 1, " + day +
               ", 'Иванов', 'Иван', 'Иванович');\n"
               "insert into lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) values (" +
               n + ", " + n + ", 1, 1, '" + std::to_string(year) + "');\n";
    }
    ExecuteSql(dbs.lab, sql);

    auto form = OpenWindow(dayDotShortYear);
    // Keeps the last two digits and pads them, so 2005 is typed as "05" and not as "5".
    const QString digits =
        QStringLiteral("%1").arg((currentYear + typedOffset) % 100, 2, 10, QChar(u'0'));
    TypePeriod(*form, "05.03." + digits, "05.03." + digits);
    Press(*form);
    EXPECT_EQ(boxes.Texts(), QStringList{"OK!"});
    EXPECT_EQ(PatientResults(dbs.patient),
              (std::vector<std::string>{"1 51 61 " + std::to_string(meantYear) + "-03-05 [" +
                                        std::to_string(meantYear) + "]"}));
}

// Offsets from the current year of the year whose last two digits are typed.
INSTANTIATE_TEST_SUITE_P(Offsets, TwoDigitYearTest, testing::Values(0, -60, 39, 40, -61, -1, 1));

// --- the operator's password --------------------------------------------------------------

/// Answers the password dialog when it opens: types the text given, then OK, or cancels.
class PasswordAnswerer : public QObject {
public:
    // The dialog opens inside the window's constructor and blocks the test there, so it has to be
    // answered by a timer running in the dialog's own loop. The object must therefore exist before
    // the window is constructed. Without a text the dialog is cancelled.
    explicit PasswordAnswerer(std::optional<QString> typed) : typed(std::move(typed)) {
        connect(&timer, &QTimer::timeout, this, &PasswordAnswerer::Poll);
        timer.start(10);
    }
    int seen = 0;
    QLineEdit::EchoMode echo = QLineEdit::Normal;

private:
    void Poll() {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        // The timer keeps firing while a dialog is closing, so one already answered is passed over
        // and counted only once.
        if (dialog == nullptr || !dialog->isVisible() || dialog == answered)
            return;
        answered = dialog;
        ++seen;
        echo = dialog->textEchoMode();
        if (!typed) {
            dialog->reject();
            return;
        }
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        field->setText(*typed); // QTest types ASCII only
        dialog->accept();
    }
    std::optional<QString> typed;
    QTimer timer;
    // A QPointer turns null when its dialog is deleted. A later dialog that happens to get the
    // same address is then still recognised as new.
    QPointer<QInputDialog> answered;
};

/// Removes every password source of the environment for one case.
class NoPasswordSet {
public:
    NoPasswordSet() {
        for (const char* name : kNames) {
            // The value is copied into a string before the variable is removed, since the pointer
            // from getenv may not outlive that. Variables that were not set are not recorded and
            // stay unset afterwards.
            if (const char* value = std::getenv(name))
                saved.emplace_back(name, value);
            unsetenv(name);
        }
    }
    ~NoPasswordSet() {
        for (const auto& [name, value] : saved)
            setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"ISC_PASSWORD", "LABTRANSFER_PASSWORD_FILE",
                                             "CREDENTIALS_DIRECTORY"};
    std::vector<std::pair<std::string, std::string>> saved;
};

class PasswordTest : public WindowTest {
protected:
    // The base class fills the databases and writes a working Reg.INI first; the file is then
    // replaced by one that names a server.
    void SetUp() override {
        WindowTest::SetUp();
        // Nothing listens on port 1: the attach fails at once, after the question.
        WriteRegIni(dir.Path(), "127.0.0.1/1:" + dbs.patient, dbs.lab);
    }
    // As a member it is constructed before SetUp and destroyed after TearDown, so the variables
    // are absent for the whole case and return even when an assertion ends it early.
    NoPasswordSet noPassword;
};

TEST_F(PasswordTest, AServerWithoutAPasswordIsAskedForOneMaskedBeforeConnecting) {
    // Mixes spaces, quotes, a number sign, a dollar sign and Cyrillic letters, which a password
    // may contain.
    const QString typed = QStringLiteral("Lab$ecret x #\"'Пароль");
    PasswordAnswerer answerer(typed);
    // Answers the question about the failed connection, which comes only after the password
    // dialog.
    boxes.Queue({BoxAnswer::Kind::Button, "OK"});
    auto form = OpenWindow();
    EXPECT_EQ(answerer.seen, 1);
    EXPECT_EQ(answerer.echo, QLineEdit::Password);
    EXPECT_TRUE(form->Connections.Settings.PasswordGiven);
    // Then the connection was tried, and its failure asked about as always; the password
    // is in no box.
    ASSERT_EQ(boxes.Texts(), QStringList{kConnectionFailure});
    for (const SeenBox& box : boxes.seen)
        EXPECT_FALSE(box.text.contains(typed));
    EXPECT_FALSE(form->EndRequested());
}

TEST_F(PasswordTest, CancelEndsTheProgramWithoutConnecting) {
    PasswordAnswerer answerer(std::nullopt);
    // The constructor alone is tested, as the program does not show the window after an end
    // request.
    auto form = std::make_unique<TForm1>(dir.File("Reg.INI"), dayDot);
    EXPECT_EQ(answerer.seen, 1);
    EXPECT_TRUE(form->EndRequested());
    EXPECT_TRUE(boxes.seen.empty()) << "no connection was tried";
    EXPECT_FALSE(form->Connections.IBDatabase1.Connected());
    EXPECT_FALSE(form->Connections.IBDatabase2.Connected());
}

TEST_F(PasswordTest, NoQuestionWhenAPasswordIsSetOrNoServerIsNamed) {
    // Stays active over both windows only to count: any password dialog would be answered and
    // would raise its counter above 0.
    PasswordAnswerer answerer(QStringLiteral("unused"));
    {
        // The server is still named in the settings, so the variable alone has to suppress the
        // question. The connection is tried at once and fails.
        setenv("ISC_PASSWORD", "given", 1);
        boxes.Queue({BoxAnswer::Kind::Button, "OK"});
        auto form = OpenWindow();
        unsetenv("ISC_PASSWORD");
        EXPECT_EQ(boxes.Texts(), QStringList{kConnectionFailure});
    }
    // Plain file paths name no server. The variable is unset again by now, so the missing question
    // comes from the paths alone.
    WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    auto form = OpenWindow();
    EXPECT_TRUE(form->Connections.IBDatabase2.Connected());
    EXPECT_EQ(answerer.seen, 0);
}

// --- a long run -----------------------------------------------------------------------------

TEST_F(WindowTest, DuringALongRunTheWindowRepaintsAndServesTimersButTakesNoInput) {
    // Enough tests on 6 March 2005 that the run outlasts several turns of the event loop.
    std::string tests;
    // Makes 600 tests, numbered 100 to 699, with one result each. The number serves as key of both
    // rows and stays clear of the fixture's keys.
    for (int n = 100; n < 700; ++n)
        tests += "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch) values "
                 "(" +
                 std::to_string(n) +
                 ", 1, 1, '2005-03-06', 'Иванов', 'Иван', 'Иванович');"
                 "insert into lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result) values (" +
                 std::to_string(n) + ", " + std::to_string(n) + ", 1, 1, '1');";
    ExecuteSql(dbs.lab, tests);
    auto form = OpenWindow();
    // Paint events are delivered only to a window that is exposed on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    TypePeriod(*form, "06.03.2005", "06.03.2005");

    // Inside the run's loop over tests, not in one of its message boxes' own loops.
    const auto inRunLoop = [&] {
        // Each condition excludes something: the first the time outside a run, the second the loop
        // of an open box, the third the part of a run before the wait cursor is set.
        return form->Running() && QApplication::activeModalWidget() == nullptr &&
               QApplication::overrideCursor() != nullptr;
    };
    int ticksInRun = 0, paintsInRun = 0;
    struct PaintCounter : QObject {
        std::function<void()> onPaint;
        // Returning false lets the event go on, so the label is still painted.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                onPaint();
            return false;
        }
    } paints;
    paints.onPaint = [&] { paintsInRun += inRunLoop() ? 1 : 0; };
    form->Label1->installEventFilter(&paints);
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!inRunLoop())
            return;
        // Only the first tick plays the operator; the later ones just keep the window busy. A
        // second run or a close would show in the checks below.
        if (++ticksInRun == 1) {
            // The operator presses again and tries to close the window mid-run.
            QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
            QTest::keyClick(form->BitBtn1, Qt::Key_Space);
            form->close();
        }
        // Update only schedules a paint event, so one counted during the run proves that the run
        // itself let the event loop work.
        form->Label1->update();
    });
    // With an interval of 0 the timer fires on each turn of the event loop, so even a short visit
    // to the loop is noticed.
    ticker.start(0);
    Press(*form);
    ticker.stop();

    EXPECT_GT(ticksInRun, 0) << "no timer was served during the run";
    EXPECT_GT(paintsInRun, 0) << "no paint event was served during the run";
    EXPECT_EQ(boxes.Texts(), QStringList{"OK!"}) << "exactly one run";
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->Connections.IBDatabase1.Connected());
    // One card, type and day: the first test takes every result of that day with it.
    EXPECT_EQ(PatientResults(dbs.patient).size(), 600u);
    // Input dropped during the run is gone: it does not start a run afterwards either.
    QTest::qWait(100);
    EXPECT_EQ(boxes.Texts(), QStringList{"OK!"});
}

} // namespace
