#pragma once

#include <QChar>
#include <QDate>
#include <QString>

#include <optional>

/// How a date editor lays out its three digit fields.
struct DateLayout {
    enum class Order { DayFirst, MonthFirst, YearFirst };

    Order order = Order::DayFirst;
    QChar separator = u'.';
    bool fourDigitYear = true;

    friend bool operator==(const DateLayout&, const DateLayout&) = default;
};

/// The field order and year width that a short date format asks for; the separator is given.
DateLayout DateLayoutFromFormat(const QString& shortDateFormat, QChar separator);

/// The character that stands between the fields of a short date format ("." when there is none).
QChar DateSeparatorFromFormat(const QString& shortDateFormat);

/// The layout of the system's short date format.
DateLayout SystemDateLayout();

/// The date an editor's text stands for, or nothing when the text is not a date.
/// Two-digit years fall into the hundred years around currentYear.
std::optional<QDate> ReadDate(const QString& editorText, const DateLayout& layout, int currentYear);

/// The date as the editor shows it: every field with leading zeros. Empty for an invalid date.
QString FormatDate(const QDate& date, const DateLayout& layout);
