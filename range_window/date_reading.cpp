#include "date_reading.h"

#include <QLocale>
#include <QStringList>

#include <array>

namespace {

// Kept just above the largest year a date may have, so a long run of typed digits cannot
// overflow and still reads as "no date".
constexpr int fieldCap = 100000;

// A blank is a place the operator left empty: the editor shows it as a space, or as an
// underscore when the separator itself is a space.
bool IsBlank(QChar c) {
    return c.isSpace() || c == u'_';
}

// The number typed into one field. QString::toInt would not do: it refuses blanks inside the
// digits and accepts signs, neither of which the editor's rule allows.
std::optional<int> ReadField(QStringView field) {
    bool anyDigit = false;
    int value = 0;
    for (const QChar c : field) {
        if (IsBlank(c))
            continue;
        if (c < u'0' || c > u'9')
            return std::nullopt;
        anyDigit = true;
        value = std::min(value * 10 + (c.unicode() - u'0'), fieldCap);
    }
    if (!anyDigit)
        return std::nullopt;
    return value;
}

// A two-digit year means the one ending in those digits within the hundred years that start
// sixty years before the current one.
int ExpandYear(int year, int currentYear) {
    if (year >= 100)
        return year;
    const int first = currentYear - 60;
    const int firstCentury = first - ((first % 100) + 100) % 100;
    int expanded = firstCentury + year;
    if (expanded < first)
        expanded += 100;
    return expanded;
}

// Positions of day, month and year among the three fields.
struct FieldPositions {
    int day;
    int month;
    int year;
};

FieldPositions PositionsOf(DateLayout::Order order) {
    switch (order) {
    case DateLayout::Order::MonthFirst:
        return {1, 0, 2};
    case DateLayout::Order::YearFirst:
        return {2, 1, 0};
    case DateLayout::Order::DayFirst:
        break;
    }
    return {0, 1, 2};
}

bool IsFieldLetter(QChar c) {
    const QChar upper = c.toUpper();
    return upper == u'D' || upper == u'M' || upper == u'Y' || upper == u'E';
}

} // namespace

DateLayout DateLayoutFromFormat(const QString& shortDateFormat, QChar separator) {
    DateLayout layout;
    layout.separator = separator;
    layout.fourDigitYear = shortDateFormat.contains(u"YYYY", Qt::CaseInsensitive);
    for (const QChar c : shortDateFormat) {
        if (!IsFieldLetter(c))
            continue;
        const QChar upper = c.toUpper();
        if (upper == u'D')
            layout.order = DateLayout::Order::DayFirst;
        else if (upper == u'M')
            layout.order = DateLayout::Order::MonthFirst;
        else
            layout.order = DateLayout::Order::YearFirst;
        break;
    }
    return layout;
}

QChar DateSeparatorFromFormat(const QString& shortDateFormat) {
    const auto begin =
        std::find_if(shortDateFormat.cbegin(), shortDateFormat.cend(), IsFieldLetter);
    // Quotes only mark literal text in a format; the text between them is what shows.
    const auto separator = std::find_if(begin, shortDateFormat.cend(),
                                        [](QChar c) { return !c.isLetter() && c != u'\''; });
    return separator == shortDateFormat.cend() ? QChar(u'.') : *separator;
}

DateLayout SystemDateLayout() {
    const QString format = QLocale::system().dateFormat(QLocale::ShortFormat);
    return DateLayoutFromFormat(format, DateSeparatorFromFormat(format));
}

std::optional<QDate> ReadDate(const QString& editorText, const DateLayout& layout,
                              int currentYear) {
    const QStringList fields = editorText.split(layout.separator);
    if (fields.size() != 3)
        return std::nullopt;
    std::array<int, 3> numbers{};
    for (qsizetype i = 0; i < 3; ++i) {
        const std::optional<int> number = ReadField(fields[i]);
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    const FieldPositions at = PositionsOf(layout.order);
    const int year = ExpandYear(numbers[at.year], currentYear);
    const int month = numbers[at.month];
    const int day = numbers[at.day];
    // QDate knows years beyond both ends; the editor's dates stop at 1 and 9999.
    if (year < 1 || year > 9999 || !QDate::isValid(year, month, day))
        return std::nullopt;
    return QDate(year, month, day);
}

QString FormatDate(const QDate& date, const DateLayout& layout) {
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        return {};
    const auto padded = [](int number, int places) {
        return QString::number(number).rightJustified(places, u'0');
    };
    std::array<QString, 3> fields;
    const FieldPositions at = PositionsOf(layout.order);
    fields[at.day] = padded(date.day(), 2);
    fields[at.month] = padded(date.month(), 2);
    fields[at.year] = layout.fourDigitYear ? padded(date.year(), 4) : padded(date.year() % 100, 2);
    return fields[0] + layout.separator + fields[1] + layout.separator + fields[2];
}
