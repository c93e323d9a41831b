#pragma once

#include <QDate>
#include <QString>

#include <ostream>

// Readable failure messages for the Qt values these tests compare. They stand in the global
// namespace, where QString and QDate live, so that GoogleTest finds them.

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QDate& date, std::ostream* os) {
    *os << (date.isValid() ? date.toString(Qt::ISODate).toStdString() : std::string("no date"));
}
