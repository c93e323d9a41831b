#include "platform/error_report_box.h"

#include "platform/error_report.h"
#include "platform/exe_path.h"
#include "platform/win1251.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <memory>

namespace platform {
namespace {

void ShowBox(const std::string& utf8Text) {
    // A program that fails before it has built its window has no application object yet.
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr) {
        static std::string programName = ExecutableFileName();
        static char* argv[] = {programName.data(), nullptr};
        static int argc = 1;
        ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    // The text ends its lines with CR LF for the report's fixed pattern; a Qt label would show
    // the CR, so the box gets plain LF line ends.
    QString text = QString::fromUtf8(utf8Text.data(), static_cast<qsizetype>(utf8Text.size()));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok);
    // A server message could look like markup; it must be shown as written.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

} // namespace

void ShowUnhandledError(const std::string& text) {
    // The fixed parts of the text are ASCII, so only the message bytes change; the terminal
    // and the journal read UTF-8.
    const auto utf8Text = Win1251ToUtf8(text);
    // A QCoreApplication that is not a QApplication cannot host a box.
    const bool canHostBox = QCoreApplication::instance() == nullptr ||
                            qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    if (DisplayAvailable() && canHostBox) {
        ShowBox(utf8Text);
        return;
    }
    std::fwrite(utf8Text.data(), 1, utf8Text.size(), stderr);
    std::fflush(stderr);
}

void ShowUnhandledError(const std::exception& e) {
    ShowUnhandledError(UnhandledErrorText(e));
}

} // namespace platform
