/*
 * Drives a date editor with simulated keys and clicks and checks both its text and the date read
 * from it. Digits go into fixed places around the separators, an empty place being a space, and
 * Date() yields a value only when the places form a real date. The drop-down calendar starts from
 * that date, or from today when there is none, and writes back when a day is clicked or confirmed
 * with Enter. The fixture gives each of its tests a fresh, shown and focused editor, because
 * simulated typing starts at the cursor.
 */
#include "date_edit.h"
#include "qt_printers.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The last value asks for a four-digit year: blank text is ten characters here, against eight in
// the MonthFirst layout below that passes false.
const DateLayout dayDot{DateLayout::Order::DayFirst, u'.', true};

// An editor at the size the period window gives it, shown and holding the keyboard focus.
class DateEditTest : public testing::Test {
protected:
    void SetUp() override {
        edit.resize(105, 21);
        edit.show();
        edit.activateWindow();
        edit.setFocus();
        // Typing starts at the cursor, so it must stand at the first place for the digits to fill
        // the day first.
        edit.home(false);
    }

    // The day grid inside the drop-down calendar.
    QAbstractItemView* CalendarView() {
        // Null until the editor has a calendar, so a test opens it first and checks the view
        // before using it.
        return edit.Calendar() ? edit.Calendar()->findChild<QAbstractItemView*>() : nullptr;
    }

    // The grid cell showing day `day` of the month on screen.
    QModelIndex CellOfDay(int day) {
        QAbstractItemModel* model = CalendarView()->model();
        // The first rows may still hold the end of the previous month, so search from the
        // bottom for the middle of the month and from the top for its start.
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                const QModelIndex index = model->index(row, column);
                // The grid can show the same number twice, once for a neighbouring month. Days
                // below 20 are accepted only in rows 0 to 3 and later ones only from row 3, so a
                // leading 28 from the previous month is passed over.
                const bool inShownMonth = day < 20 ? row <= 3 : row >= 3;
                if (inShownMonth && index.data().toString() == QString::number(day))
                    return index;
            }
        }
        return {};
    }

    TDateEdit edit{dayDot};
};

TEST_F(DateEditTest, StartsBlankShowingOnlySeparators) {
    EXPECT_EQ(edit.FieldText(), QStringLiteral("  .  .    "));
    EXPECT_FALSE(edit.Date().has_value());
    EXPECT_FALSE(edit.CalendarVisible());
}

TEST(DateEditLayoutTest, DefaultsToTheSystemLayout) {
    TDateEdit edit;
    EXPECT_EQ(edit.Layout(), SystemDateLayout());
    EXPECT_FALSE(edit.Date().has_value());
}

TEST_F(DateEditTest, TypedDigitsFillThePlacesAroundTheSeparators) {
    // The eight digits land at places 0, 1, 3, 4 and 6 to 9; the separators at 2 and 5 are stepped
    // over.
    QTest::keyClicks(edit.LineEdit(), "05032005");
    EXPECT_EQ(edit.FieldText(), QStringLiteral("05.03.2005"));
    EXPECT_EQ(edit.Date(2005), QDate(2005, 3, 5));
}

TEST_F(DateEditTest, RefusesLettersAndSpaces) {
    // Only 0, 5, 0 and 3 are taken, and a refused key does not move the cursor, so the next four
    // digits fill the year.
    QTest::keyClicks(edit.LineEdit(), "0a5b 03x");
    EXPECT_EQ(edit.FieldText(), QStringLiteral("05.03.    "));
    EXPECT_FALSE(edit.Date().has_value()) << "the year has no digit yet";
    QTest::keyClicks(edit.LineEdit(), "2005");
    EXPECT_EQ(edit.Date(2005), QDate(2005, 3, 5));
}

TEST_F(DateEditTest, PlacesLeftEmptyStillReadAsADate) {
    QTest::keyClicks(edit.LineEdit(), "5");
    // 3 is the first month place and 6 the first year place, so the second places of day and month
    // stay empty. The two-digit year is completed with the help of the argument: 45 beside 2005
    // reads as 1945.
    edit.setCursorPosition(3);
    QTest::keyClicks(edit.LineEdit(), "3");
    edit.setCursorPosition(6);
    QTest::keyClicks(edit.LineEdit(), "45");
    EXPECT_EQ(edit.FieldText(), QStringLiteral("5 .3 .45  "));
    EXPECT_EQ(edit.Date(2005), QDate(1945, 3, 5));
}

TEST_F(DateEditTest, NothingChecksTheTextWhenTheFieldLosesTheFocus) {
    QLineEdit other;
    other.show();
    // 31 February fills every place and stays as typed; losing the focus neither corrects nor
    // clears it, it just yields no date.
    QTest::keyClicks(edit.LineEdit(), "31022005");
    other.activateWindow();
    other.setFocus();
    EXPECT_EQ(edit.FieldText(), QStringLiteral("31.02.2005"));
    EXPECT_FALSE(edit.Date().has_value());
}

TEST_F(DateEditTest, SetDateAndTypeTextWriteTheFields) {
    edit.SetDate(QDate(2005, 3, 5));
    EXPECT_EQ(edit.FieldText(), QStringLiteral("05.03.2005"));
    // Each part is written from the left of its own field, so a one-digit day and month leave a
    // space before the separator.
    edit.TypeText(QStringLiteral("5.3.2005"));
    EXPECT_EQ(edit.FieldText(), QStringLiteral("5 .3 .2005"));
    EXPECT_EQ(edit.Date(2005), QDate(2005, 3, 5));
    edit.SetDate(QDate());
    EXPECT_EQ(edit.FieldText(), QStringLiteral("  .  .    "));
}

TEST(DateEditLayoutTest, FieldsFollowTheLayout) {
    TDateEdit monthFirst(DateLayout{DateLayout::Order::MonthFirst, u'/', false});
    EXPECT_EQ(monthFirst.FieldText(), QStringLiteral("  /  /  "));
    QTest::keyClicks(monthFirst.LineEdit(), "030505");
    EXPECT_EQ(monthFirst.Date(2005), QDate(2005, 3, 5));

    TDateEdit yearFirst(DateLayout{DateLayout::Order::YearFirst, u'-', true});
    EXPECT_EQ(yearFirst.FieldText(), QStringLiteral("    -  -  "));
    QTest::keyClicks(yearFirst.LineEdit(), "20050305");
    EXPECT_EQ(yearFirst.FieldText(), QStringLiteral("2005-03-05"));
    EXPECT_EQ(yearFirst.Date(2005), QDate(2005, 3, 5));

    // A space separator must not be mistaken for an empty place.
    TDateEdit spaced(DateLayout{DateLayout::Order::DayFirst, u' ', true});
    EXPECT_FALSE(spaced.Date().has_value());
    QTest::keyClicks(spaced.LineEdit(), "05032005");
    EXPECT_EQ(spaced.FieldText(), QStringLiteral("05 03 2005"));
    EXPECT_EQ(spaced.Date(2005), QDate(2005, 3, 5));
    spaced.TypeText(QStringLiteral("5 3 2005"));
    EXPECT_EQ(spaced.Date(2005), QDate(2005, 3, 5)) << spaced.FieldText().toStdString();
}

TEST_F(DateEditTest, ButtonSitsInsideTheRightEdge) {
    const QRect button = edit.CalendarButton()->geometry();
    EXPECT_TRUE(edit.rect().contains(button)) << button.x() << "," << button.y();
    // right() is the last column inside, so at width 105 the button must reach column 101 and
    // leaves at most three columns free.
    EXPECT_GE(button.right(), edit.width() - 4);
    EXPECT_GE(button.width(), 12);
    EXPECT_FALSE(edit.CalendarButton()->focusPolicy() & Qt::TabFocus);
    // The text stops short of the button, so a full date stays readable.
    EXPECT_GE(edit.textMargins().right(), button.width());
}

TEST_F(DateEditTest, AltDownOpensTheCalendarAtTodayWhenBlank) {
    QTest::keyClick(edit.LineEdit(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(edit.CalendarVisible());
    const QDate today = QDate::currentDate();
    EXPECT_EQ(edit.Calendar()->selectedDate(), today);
    EXPECT_EQ(edit.Calendar()->yearShown(), today.year());
    EXPECT_EQ(edit.Calendar()->monthShown(), today.month());
    EXPECT_EQ(edit.FieldText(), QStringLiteral("  .  .    ")) << "opening writes nothing";
}

TEST_F(DateEditTest, CalendarOpensAtTheEditorsDate) {
    edit.SetDate(QDate(2005, 3, 5));
    QTest::keyClick(edit.LineEdit(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(edit.CalendarVisible());
    EXPECT_EQ(edit.Calendar()->selectedDate(), QDate(2005, 3, 5));
    EXPECT_EQ(edit.Calendar()->yearShown(), 2005);
    EXPECT_EQ(edit.Calendar()->monthShown(), 3);
}

TEST_F(DateEditTest, CalendarOpensAtTodayWhenTheTextIsNoDate) {
    edit.TypeText(QStringLiteral("31.02.2005"));
    edit.ShowCalendar();
    ASSERT_TRUE(edit.CalendarVisible());
    EXPECT_EQ(edit.Calendar()->selectedDate(), QDate::currentDate());
}

TEST_F(DateEditTest, DownWithoutAltOpensNothing) {
    QTest::keyClick(edit.LineEdit(), Qt::Key_Down);
    EXPECT_FALSE(edit.CalendarVisible());
}

TEST_F(DateEditTest, ButtonOpensTheCalendarUnderTheField) {
    QTest::mouseClick(edit.CalendarButton(), Qt::LeftButton);
    ASSERT_TRUE(edit.CalendarVisible());
    const QWidget* popup = edit.Calendar()->window();
    // Some platforms (the offscreen one among them) shift a popup by the frame they would
    // draw around an ordinary window; allow for that much and no more.
    const int frameTop = edit.mapToGlobal(QPoint(0, 0)).y() - edit.window()->frameGeometry().top();
    const int fieldBottom = edit.mapToGlobal(QPoint(0, edit.height())).y();
    EXPECT_GE(popup->pos().y(), fieldBottom);
    EXPECT_LE(popup->pos().y(), fieldBottom + frameTop);
}

TEST_F(DateEditTest, ButtonClosesTheOpenCalendar) {
    QTest::mouseClick(edit.CalendarButton(), Qt::LeftButton);
    ASSERT_TRUE(edit.CalendarVisible());
    // Through the window, as the operator's click comes, so that the open popup sees it first.
    const QPoint onButton = edit.CalendarButton()->geometry().center();
    // A click sent to the button widget would bypass the popup. mapTo() turns the point from
    // editor to window coordinates, which the window handle expects.
    QTest::mouseClick(edit.window()->windowHandle(), Qt::LeftButton, {},
                      edit.mapTo(edit.window(), onButton));
    EXPECT_FALSE(edit.CalendarVisible());
}

TEST_F(DateEditTest, ClickingADayWritesItAndCloses) {
    edit.SetDate(QDate(2005, 3, 5));
    edit.ShowCalendar();
    QAbstractItemView* view = CalendarView();
    ASSERT_NE(view, nullptr);
    const QModelIndex cell = CellOfDay(15);
    ASSERT_TRUE(cell.isValid());
    // An item view takes mouse events on its viewport, and visualRect() is in viewport
    // coordinates, so the point needs no mapping.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(cell).center());
    EXPECT_EQ(edit.FieldText(), QStringLiteral("15.03.2005"));
    EXPECT_FALSE(edit.CalendarVisible());
}

TEST_F(DateEditTest, EnterOnTheCalendarWritesTheDayAndCloses) {
    edit.SetDate(QDate(2005, 3, 5));
    edit.ShowCalendar();
    QAbstractItemView* view = CalendarView();
    ASSERT_NE(view, nullptr);
    // The arrow moves the calendar's selection from 5 to 6 March without touching the text; Enter
    // then writes the 6th.
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_EQ(edit.FieldText(), QStringLiteral("05.03.2005")) << "moving through days picks none";
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_EQ(edit.FieldText(), QStringLiteral("06.03.2005"));
    EXPECT_FALSE(edit.CalendarVisible());
}

TEST_F(DateEditTest, EscClosesTheCalendarAndKeepsTheText) {
    edit.SetDate(QDate(2005, 3, 5));
    edit.ShowCalendar();
    QAbstractItemView* view = CalendarView();
    ASSERT_NE(view, nullptr);
    QTest::keyClick(view, Qt::Key_Right);
    // By now the selection is on 6 March, so unchanged text shows that Escape discards it.
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_FALSE(edit.CalendarVisible());
    EXPECT_EQ(edit.FieldText(), QStringLiteral("05.03.2005"));
}

TEST_F(DateEditTest, ReopensAtTheDayLastChosen) {
    edit.ShowCalendar();
    // Emitting the calendar's own signal stands in for choosing a day outside the month on screen;
    // 29 February is valid because 2004 is a leap year.
    edit.Calendar()->activated(QDate(2004, 2, 29));
    EXPECT_EQ(edit.FieldText(), QStringLiteral("29.02.2004"));
    ASSERT_FALSE(edit.CalendarVisible());
    QTest::keyClick(edit.LineEdit(), Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(edit.CalendarVisible());
    EXPECT_EQ(edit.Calendar()->selectedDate(), QDate(2004, 2, 29));
}

} // namespace
