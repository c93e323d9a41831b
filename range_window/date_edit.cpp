#include "date_edit.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The input mask that fixes the separators and admits only digits. A space marks an empty
// place, unless the separator is itself a space: then an underscore does, so that the
// separators can still be told from the empty places.
QString InputMaskFor(const DateLayout& layout) {
    const QString year = layout.fourDigitYear ? QStringLiteral("9999") : QStringLiteral("99");
    const QString dayOrMonth = QStringLiteral("99");
    const bool yearFirst = layout.order == DateLayout::Order::YearFirst;
    const QString fields[3] = {yearFirst ? year : dayOrMonth, dayOrMonth,
                               yearFirst ? dayOrMonth : year};
    // Escaped, so that a separator which is also a mask letter stays a literal.
    const QString separator = QStringLiteral("\\") + layout.separator;
    const QChar blank = layout.separator == u' ' ? QChar(u'_') : QChar(u' ');
    return fields[0] + separator + fields[1] + separator + fields[2] + u';' + blank;
}

} // namespace

// The drop-down frame around the calendar. A press on the editor's own button while the
// calendar is open only closes it; replaying that press would open the calendar again at once.
class DateEditPopup : public QFrame {
public:
    DateEditPopup(QWidget* owner, QToolButton* ownerButton)
        : QFrame(owner, Qt::Popup), ownerButton(ownerButton) {
        setFrameShape(QFrame::StyledPanel);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        const QPoint global = event->globalPosition().toPoint();
        const QRect buttonRect(ownerButton->mapToGlobal(QPoint(0, 0)), ownerButton->size());
        if (!rect().contains(event->position().toPoint()) && buttonRect.contains(global))
            setAttribute(Qt::WA_NoMouseReplay);
        QFrame::mousePressEvent(event);
    }

private:
    QToolButton* ownerButton;
};

TDateEdit::TDateEdit(QWidget* parent) : TDateEdit(SystemDateLayout(), parent) {}

TDateEdit::TDateEdit(const DateLayout& layout, QWidget* parent)
    : QLineEdit(parent), layout(layout), button(new QToolButton(this)) {
    setInputMask(InputMaskFor(layout));
    button->setArrowType(Qt::DownArrow);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    connect(button, &QToolButton::clicked, this, &TDateEdit::ShowCalendar);
    PlaceButton();
}

TDateEdit::~TDateEdit() = default;

QString TDateEdit::FieldText() const {
    return displayText();
}

void TDateEdit::TypeText(const QString& text) {
    setText(text);
}

std::optional<QDate> TDateEdit::Date(int currentYear) const {
    return ReadDate(FieldText(), layout, currentYear);
}

void TDateEdit::SetDate(const QDate& date) {
    setText(FormatDate(date, layout));
}

const DateLayout& TDateEdit::Layout() const {
    return layout;
}

QLineEdit* TDateEdit::LineEdit() {
    return this;
}

QToolButton* TDateEdit::CalendarButton() {
    return button;
}

QCalendarWidget* TDateEdit::Calendar() {
    return calendar;
}

bool TDateEdit::CalendarVisible() const {
    return popup && popup->isVisible();
}

void TDateEdit::ShowCalendar() {
    if (!popup) {
        popup = new DateEditPopup(this, button);
        calendar = new QCalendarWidget(popup);
        calendar->setDateRange(QDate(1, 1, 1), QDate(9999, 12, 31));
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        auto* frameLayout = new QVBoxLayout(popup);
        frameLayout->setContentsMargins(0, 0, 0, 0);
        frameLayout->addWidget(calendar);
        // A single click picks a day, as does Enter or a double click.
        connect(calendar, &QCalendarWidget::clicked, this, &TDateEdit::ChooseDate);
        connect(calendar, &QCalendarWidget::activated, this, &TDateEdit::ChooseDate);
    }
    const QDate shown = Date().value_or(QDate::currentDate());
    calendar->setSelectedDate(shown);
    calendar->setCurrentPage(shown.year(), shown.month());

    popup->adjustSize();
    const QSize size = popup->size();
    const QRect available = screen()->availableGeometry();
    QPoint at = mapToGlobal(QPoint(0, height()));
    // Open upwards when there is no room under the field, and never off the screen's sides.
    if (at.y() + size.height() > available.bottom() + 1)
        at.setY(mapToGlobal(QPoint(0, 0)).y() - size.height());
    at.setX(std::clamp(at.x(), available.left(),
                       std::max(available.left(), available.right() + 1 - size.width())));
    popup->move(at);
    popup->show();
    calendar->setFocus(Qt::PopupFocusReason);
}

void TDateEdit::ChooseDate(const QDate& date) {
    SetDate(date);
    popup->hide();
}

void TDateEdit::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down && event->modifiers().testFlag(Qt::AltModifier)) {
        ShowCalendar();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDateEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceButton();
}

void TDateEdit::PlaceButton() {
    // The button sits inside the frame, square, and the text stops short of it.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int side = std::max(height() - 2 * frame, 0);
    button->setGeometry(width() - frame - side, frame, side, side);
    setTextMargins(0, 0, side, 0);
}
