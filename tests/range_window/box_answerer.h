#pragma once
// Answers the program's real message boxes as an operator would, while the code under test
// waits in the box's own event loop: a timer looks for the modal box on screen, writes down
// what it shows and presses the answer queued for it (Enter when none is queued).

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

/// What one box showed when it opened.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons; ///< left to right as on screen
    QString defaultButton;
    bool waitCursor = false; ///< the program-wide wait cursor was on
};

/// How to answer a box.
struct BoxAnswer {
    enum class Kind { Enter, Escape, CloseByTitleBar, Button } kind = Kind::Enter;
    QString button; ///< for Kind::Button: the caption of the button to click
};

class BoxAnswerer : public QObject {
public:
    BoxAnswerer() {
        connect(&timer, &QTimer::timeout, this, &BoxAnswerer::Poll);
        timer.start(10);
    }

    /// The answer for the next box that opens.
    void Queue(BoxAnswer answer) { answers.push_back(std::move(answer)); }
    /// Runs when a box has opened and has been recorded, before it is answered.
    std::function<void(const SeenBox&)> whileOpen;
    /// Every box seen so far, in order.
    std::vector<SeenBox> seen;

    QStringList Texts() const {
        QStringList texts;
        for (const SeenBox& box : seen)
            texts << box.text;
        return texts;
    }

private:
    void Poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || handled.contains(box))
            return;
        handled.append(box);
        seen.push_back(Record(*box));
        if (whileOpen)
            whileOpen(seen.back());
        BoxAnswer answer;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        switch (answer.kind) {
        case BoxAnswer::Kind::Enter:
            QTest::keyClick(box, Qt::Key_Return);
            break;
        case BoxAnswer::Kind::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case BoxAnswer::Kind::CloseByTitleBar:
            box->close();
            break;
        case BoxAnswer::Kind::Button:
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer.button)
                    button->click();
            break;
        }
    }

    static SeenBox Record(QMessageBox& box) {
        SeenBox seenBox;
        seenBox.title = box.windowTitle();
        seenBox.text = box.text();
        seenBox.icon = box.icon();
        QList<QAbstractButton*> buttons = box.buttons();
        std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
            return a->mapToGlobal(QPoint(0, 0)).x() < b->mapToGlobal(QPoint(0, 0)).x();
        });
        for (QAbstractButton* button : buttons) {
            seenBox.buttons << button->text();
            if (auto* push = qobject_cast<QPushButton*>(button); push && push->isDefault())
                seenBox.defaultButton = push->text();
        }
        const QCursor* cursor = QApplication::overrideCursor();
        seenBox.waitCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        return seenBox;
    }

    QTimer timer;
    std::deque<BoxAnswer> answers;
    QList<QPointer<QMessageBox>> handled;
};
