/*
 * Feeds locale format strings, typed texts and calendar dates to the date functions and compares
 * what comes back with tables of expected values. The format strings come first: they yield a
 * layout made of a field order, a separator and a year width, and the later parts take such
 * layouts as given constants. Reading takes a text, a layout and a current year and gives an
 * optional QDate; writing takes a QDate and a layout and gives text. The last test joins the two
 * and expects the starting date back. The cases share nothing but constants, so their order does
 * not matter.
 */
#include "date_reading.h"
#include "qt_printers.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Order = DateLayout::Order;

// The layouts are fixed here rather than taken from the system, so the reading and writing cases
// give the same result under any locale.
const DateLayout dayDot{Order::DayFirst, u'.', true};
const DateLayout dayDotShort{Order::DayFirst, u'.', false};
const DateLayout monthSlashShort{Order::MonthFirst, u'/', false};
const DateLayout yearDash{Order::YearFirst, u'-', true};
const DateLayout daySpace{Order::DayFirst, u' ', true};

// --- DateLayoutFromFormat ---------------------------------------------------------------

struct FormatCase {
    const char* format;
    Order order;
    bool fourDigitYear;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes instead of its format.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << '"' << c.format << '"';
}

class DateLayoutFromFormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(DateLayoutFromFormatTest, FirstFieldLetterDecidesOrderAndYyyyTheYearWidth) {
    const FormatCase& c = GetParam();
    // None of the formats contains a '#', so finding it in the layout shows that the separator is
    // taken from the argument and not parsed out of the format.
    const DateLayout layout = DateLayoutFromFormat(QString::fromUtf8(c.format), u'#');
    EXPECT_EQ(layout.order, c.order);
    EXPECT_EQ(layout.fourDigitYear, c.fourDigitYear);
    EXPECT_EQ(layout.separator, u'#');
}

// Letters count in either case, and a leading e stands for the year just as y does. The four y's
// must be adjacent: "yYyY" gives a four-digit year, "yy yy" does not. A format without any field
// letter, such as "" or "%/%/%", falls back to day first with a two-digit year.
INSTANTIATE_TEST_SUITE_P(Formats, DateLayoutFromFormatTest,
                         testing::Values(FormatCase{"dd.MM.yyyy", Order::DayFirst, true},
                                         FormatCase{"M/d/yy", Order::MonthFirst, false},
                                         FormatCase{"MM/dd/yyyy", Order::MonthFirst, true},
                                         FormatCase{"yyyy-MM-dd", Order::YearFirst, true},
                                         FormatCase{"YY/MM/DD", Order::YearFirst, false},
                                         FormatCase{"e/m/d", Order::YearFirst, false},
                                         FormatCase{"Ee.mm.dd", Order::YearFirst, false},
                                         FormatCase{"d.m.yYyY", Order::DayFirst, true},
                                         // Three y's are not four: the year keeps two places.
                                         FormatCase{"dd.MM.yyy", Order::DayFirst, false},
                                         FormatCase{"dd.MM.yy yy", Order::DayFirst, false},
                                         FormatCase{"", Order::DayFirst, false},
                                         FormatCase{"%/%/%", Order::DayFirst, false}));

struct SeparatorCase {
    const char* format;
    char16_t separator;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) {
    *os << '"' << c.format << '"';
}

class DateSeparatorFromFormatTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(DateSeparatorFromFormatTest, IsFirstNonLetterAfterTheFirstField) {
    const SeparatorCase& c = GetParam();
    EXPECT_EQ(DateSeparatorFromFormat(QString::fromUtf8(c.format)), QChar(c.separator));
}

// The opening bracket of "(dd/MM/yyyy)" comes before the first field and is passed over, so the
// answer is '/'. The quotes in "dd'.'MM" are passed over too and give '.'. Formats with nothing
// between the fields, or no fields at all, fall back to '.'.
INSTANTIATE_TEST_SUITE_P(
    Formats, DateSeparatorFromFormatTest,
    testing::Values(SeparatorCase{"dd.MM.yyyy", u'.'}, SeparatorCase{"M/d/yy", u'/'},
                    SeparatorCase{"yyyy-MM-dd", u'-'}, SeparatorCase{"d MMM yyyy", u' '},
                    SeparatorCase{"(dd/MM/yyyy)", u'/'}, SeparatorCase{"dd'.'MM'.'yyyy", u'.'},
                    SeparatorCase{"yyyyMMdd", u'.'}, SeparatorCase{"", u'.'}));

// The expected value is built from the machine's own format, so the test holds under any locale.
// It checks how the two parsing functions are combined, not a particular layout.
TEST(SystemDateLayoutTest, FollowsTheSystemShortDateFormat) {
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    EXPECT_EQ(SystemDateLayout(), DateLayoutFromFormat(format, DateSeparatorFromFormat(format)));
}

// --- ReadDate -----------------------------------------------------------------------------

struct ReadCase {
    const char* what;
    DateLayout layout;
    const char* text;
    // Handed to ReadDate as an argument, so the two-digit year cases do not depend on the clock.
    int currentYear;
    QDate expected; // invalid: not a date
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what << ": \"" << c.text << "\" in " << c.currentYear;
}

class ReadDateTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadDateTest, ReadsTheThreeFields) {
    const ReadCase& c = GetParam();
    const std::optional<QDate> date = ReadDate(QString::fromUtf8(c.text), c.layout, c.currentYear);
    if (c.expected.isValid()) {
        // Must be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(date.has_value());
        EXPECT_EQ(*date, c.expected);
    } else {
        // The message dereferences the optional only when the expectation has failed, which is
        // exactly when it holds a date.
        EXPECT_FALSE(date.has_value()) << "read as " << date->toString(Qt::ISODate).toStdString();
    }
}

// A default-constructed QDate is invalid, which sends the test into its branch for texts that must
// be refused.
const QDate none;

// Blanks around a digit are ignored, but each of the three fields needs at least one digit. With a
// space as separator the empty places are underscores, so "5_ 3_ 2005" still splits into three
// fields. A year too long for an int must be refused, not wrapped into some other year.
INSTANTIATE_TEST_SUITE_P(
    Digits, ReadDateTest,
    testing::Values(ReadCase{"full", dayDot, "05.03.2005", 2005, QDate(2005, 3, 5)},
                    ReadCase{"empty places", dayDot, "5 .3 .2005", 2005, QDate(2005, 3, 5)},
                    ReadCase{"leading empty places", dayDot, " 5. 3.2005", 2005, QDate(2005, 3, 5)},
                    ReadCase{"stripped blanks", dayDot, "5.3.2005", 2005, QDate(2005, 3, 5)},
                    ReadCase{"underscore blanks", daySpace, "5_ 3_ 2005", 2005, QDate(2005, 3, 5)},
                    ReadCase{"blank", dayDot, "  .  .    ", 2005, none},
                    ReadCase{"blank stripped", dayDot, "..", 2005, none},
                    ReadCase{"empty", dayDot, "", 2005, none},
                    ReadCase{"no month digit", dayDot, "05.  .2005", 2005, none},
                    ReadCase{"no year digit", dayDot, "05.03.    ", 2005, none},
                    ReadCase{"letter", dayDot, "0a.03.2005", 2005, none},
                    ReadCase{"sign", dayDot, "-5.03.2005", 2005, none},
                    ReadCase{"other separator", dayDot, "05/03/2005", 2005, none},
                    ReadCase{"two fields", dayDot, "05.03", 2005, none},
                    ReadCase{"four fields", dayDot, "05.03.2005.01", 2005, none},
                    ReadCase{"huge year", dayDot, "05.03.99999999999999", 2005, none}));

// A year below 100 is placed in the window from 60 years before to 39 years after the current one.
// For 2005 that is 1945 to 2044, so 45 gives 1945 and 44 gives 2044. The value decides, not the
// number of digits typed: 0005 is treated like 05, while 0100 stays the year 100.
INSTANTIATE_TEST_SUITE_P(
    TwoDigitYears, ReadDateTest,
    testing::Values(ReadCase{"this year", dayDot, "05.03.05", 2005, QDate(2005, 3, 5)},
                    ReadCase{"60 years back", dayDot, "05.03.45", 2005, QDate(1945, 3, 5)},
                    ReadCase{"39 years on", dayDot, "05.03.44", 2005, QDate(2044, 3, 5)},
                    ReadCase{"00", dayDot, "05.03.00", 2005, QDate(2000, 3, 5)},
                    ReadCase{"99", dayDot, "05.03.99", 2005, QDate(1999, 3, 5)},
                    ReadCase{"one digit", dayDot, "05.03.5   ", 2005, QDate(2005, 3, 5)},
                    ReadCase{"four places", dayDot, "05.03.0005", 2005, QDate(2005, 3, 5)},
                    ReadCase{"four zeros", dayDot, "05.03.0000", 2005, QDate(2000, 3, 5)},
                    ReadCase{"two-digit editor", dayDotShort, "05.03.45", 2005, QDate(1945, 3, 5)},
                    ReadCase{"window start", dayDot, "05.03.66", 2026, QDate(1966, 3, 5)},
                    ReadCase{"window end", dayDot, "05.03.65", 2026, QDate(2065, 3, 5)},
                    ReadCase{"century turn", dayDot, "05.03.40", 2000, QDate(1940, 3, 5)},
                    ReadCase{"century turn end", dayDot, "05.03.39", 2000, QDate(2039, 3, 5)},
                    ReadCase{"100 unchanged", dayDot, "05.03.0100", 2005, QDate(100, 3, 5)},
                    ReadCase{"1905 unchanged", dayDot, "05.03.1905", 2005, QDate(1905, 3, 5)}));

// For the current year 30 the window runs from -30 to 69, so 00 lands on year 0, which QDate does
// not have, while 01 gives year 1. At the other end 9999 is the last year accepted.
INSTANTIATE_TEST_SUITE_P(
    Calendar, ReadDateTest,
    testing::Values(ReadCase{"31 February", dayDot, "31.02.2005", 2005, none},
                    ReadCase{"leap year", dayDot, "29.02.2004", 2005, QDate(2004, 2, 29)},
                    ReadCase{"common year", dayDot, "29.02.2005", 2005, none},
                    ReadCase{"1900 not leap", dayDot, "29.02.1900", 2005, none},
                    ReadCase{"2000 leap", dayDot, "29.02.2000", 2005, QDate(2000, 2, 29)},
                    ReadCase{"31 April", dayDot, "31.04.2005", 2005, none},
                    ReadCase{"31 May", dayDot, "31.05.2005", 2005, QDate(2005, 5, 31)},
                    ReadCase{"day 0", dayDot, "00.03.2005", 2005, none},
                    ReadCase{"month 0", dayDot, "05.00.2005", 2005, none},
                    ReadCase{"month 13", dayDot, "05.13.2005", 2005, none},
                    ReadCase{"last day", dayDot, "31.12.9999", 2005, QDate(9999, 12, 31)},
                    ReadCase{"year 10000", dayDot, "01.01.10000", 2005, none},
                    // Early in the calendar the hundred-year window reaches below year 1.
                    ReadCase{"window below year 1", dayDot, "01.01.00", 30, none},
                    ReadCase{"first day", dayDot, "01.01.01", 30, QDate(1, 1, 1)}));

// Fields are never swapped to rescue a date: "13/01/05" is refused with the month first, and
// "05-03-2005" with the year first would need a day 2005.
INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadDateTest,
    testing::Values(ReadCase{"month first", monthSlashShort, "03/05/05", 2005, QDate(2005, 3, 5)},
                    ReadCase{"month first leap", monthSlashShort, "02/29/04", 2005,
                             QDate(2004, 2, 29)},
                    ReadCase{"month first month 13", monthSlashShort, "13/01/05", 2005, none},
                    ReadCase{"year first", yearDash, "2005-03-05", 2005, QDate(2005, 3, 5)},
                    ReadCase{"year first read day first", yearDash, "05-03-2005", 2005, none},
                    ReadCase{"space separator", daySpace, "05 03 2005", 2005, QDate(2005, 3, 5)}));

// --- FormatDate ---------------------------------------------------------------------------

struct FormatDateCase {
    DateLayout layout;
    QDate date;
    const char* text;
};

void PrintTo(const FormatDateCase& c, std::ostream* os) {
    *os << c.date.toString(Qt::ISODate).toStdString() << " as \"" << c.text << '"';
}

class FormatDateTest : public testing::TestWithParam<FormatDateCase> {};

TEST_P(FormatDateTest, ShowsLeadingZeros) {
    const FormatDateCase& c = GetParam();
    EXPECT_EQ(FormatDate(c.date, c.layout), QString::fromUtf8(c.text));
}

// The year is padded to its width, so 100 becomes "0100" and 2000 in a short layout "00". An
// invalid date, or a year that does not fit four places, gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FormatDateTest,
    testing::Values(FormatDateCase{dayDot, QDate(2005, 3, 5), "05.03.2005"},
                    FormatDateCase{dayDotShort, QDate(2005, 3, 5), "05.03.05"},
                    FormatDateCase{dayDotShort, QDate(2000, 12, 31), "31.12.00"},
                    FormatDateCase{monthSlashShort, QDate(2005, 3, 5), "03/05/05"},
                    FormatDateCase{yearDash, QDate(2005, 3, 5), "2005-03-05"},
                    FormatDateCase{dayDot, QDate(100, 3, 5), "05.03.0100"},
                    FormatDateCase{daySpace, QDate(2005, 11, 25), "25 11 2005"},
                    FormatDateCase{dayDot, QDate(), ""},
                    FormatDateCase{dayDot, QDate(10000, 1, 1), ""}));

// What the editor writes after a day is picked must read back as that day, in every layout.
TEST(FormatDateTest, ReadsBackAsTheSameDate) {
    for (const DateLayout& layout : {dayDot, dayDotShort, monthSlashShort, yearDash, daySpace}) {
        // All these years lie between 1945 and 2044, the window around 2005. A year outside it
        // would not survive the layouts with two-digit years: 1940 would be written as "40" and
        // read back as 2040.
        for (const QDate date :
             {QDate(2005, 3, 5), QDate(2004, 2, 29), QDate(1999, 12, 31), QDate(2030, 1, 10)}) {
            const QString text = FormatDate(date, layout);
            EXPECT_EQ(ReadDate(text, layout, 2005), std::optional<QDate>(date))
                << text.toStdString();
        }
    }
}

} // namespace
