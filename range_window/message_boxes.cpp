#include "message_boxes.h"

#include "app_title.h"

#include "ibx/errors.h"
#include "platform/error_report.h"
#include "platform/exe_path.h"
#include "platform/win1251.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString AnalysisFailureText(const std::string& indicatorNameWin1251) {
    return QStringLiteral("Ошибка записи для показателя - ") +
           FromUtf8(platform::Win1251ToUtf8(indicatorNameWin1251));
}

QString DefaultErrorText(const std::exception& error) {
    // The rule looks at the last byte only; a WIN1251 letter and the last byte of a UTF-8 one
    // both lie above ".", so the stop can be added before decoding.
    const std::string text = platform::WithReportFullStop(error.what());
    if (dynamic_cast<const EPeriodError*>(&error) != nullptr)
        return FromUtf8(text);
    return FromUtf8(platform::TextToUtf8(text));
}

QString ProgramTitle() {
    return ApplicationTitle(FromUtf8(platform::ExecutablePath()));
}

void ShowDefaultErrorReport(const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, ProgramTitle(), DefaultErrorText(error),
                    QMessageBox::Ok);
    // A server text could look like markup; it must be shown as written.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowPlainMessage(const QString& text, const QString& details) {
    QMessageBox box(QMessageBox::NoIcon, ProgramTitle(), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

bool AskConnectionFailure() {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"),
                    QStringLiteral("Невозможно подключиться к базе данных."),
                    QMessageBox::NoButton);
    // Both in one role, so that every desktop's button layout keeps them in the order added;
    // with accept and reject roles some layouts put "Cancel" first.
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::ActionRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::ActionRole);
    box.setDefaultButton(ok);
    // Esc and the title bar's close button both answer with the escape button.
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

void ShowSettingsRefusal(const std::exception& error) {
    const auto* refusal = dynamic_cast<const EIBClientError*>(&error);
    if (refusal != nullptr && refusal->Refused() == EIBClientError::Refusal::BadSetting)
        ShowDefaultErrorReport(error);
}
