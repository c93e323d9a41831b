#pragma once

#include "date_reading.h"

#include <QDate>
#include <QLineEdit>

#include <optional>

class QCalendarWidget;
class QToolButton;
class DateEditPopup;

/// The period window's date editor: three digit fields with fixed separators, blank until the
/// operator types or picks a day, and a drop-down month calendar (the button at the right edge,
/// or Alt+Down). Nothing checks the text while it is edited; it is read only through Date().
class TDateEdit : public QLineEdit {
    Q_OBJECT

public:
    /// A blank editor laid out like the system's short date format.
    explicit TDateEdit(QWidget* parent = nullptr);
    /// A blank editor with the given field order, separator and year width.
    explicit TDateEdit(const DateLayout& layout, QWidget* parent = nullptr);
    ~TDateEdit() override;

    /// The editor's text as shown, empty places included (a blank editor shows only separators).
    QString FieldText() const;
    /// Puts text into the fields as typing it would; a separator in it moves on to the next field.
    void TypeText(const QString& text);
    /// The editor read as a date; two-digit years fall into the hundred years around currentYear.
    std::optional<QDate> Date(int currentYear = QDate::currentDate().year()) const;
    /// Shows the date with leading zeros; an invalid date blanks the editor.
    void SetDate(const QDate& date);
    /// The field order, separator and year width of this editor.
    const DateLayout& Layout() const;

    /// The editing field itself, for tab order and focus.
    QLineEdit* LineEdit();
    /// The button at the right edge that drops the calendar down.
    QToolButton* CalendarButton();

    /// Drops the month calendar down under the field, at the editor's date or else today.
    void ShowCalendar();
    /// The drop-down calendar; nullptr until it is first shown.
    QCalendarWidget* Calendar();
    /// Whether the drop-down calendar is on screen.
    bool CalendarVisible() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ChooseDate(const QDate& date);
    void PlaceButton();

    DateLayout layout;
    QToolButton* button;
    DateEditPopup* popup = nullptr;
    QCalendarWidget* calendar = nullptr;
};
