// The Qt half of the unhandled-error report. It is built twice: into platform_box, for a
// program that links Qt anyway, and into the box module that DailyTransfer loads only when a
// display answers. It therefore uses nothing of the platform library (which is built as
// position-dependent code and could not go into the module) and nothing but Qt.

#include "platform/error_report_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <memory>
#include <string>

namespace platform {

bool ShowReportBox(const char* programName, const char* utf8Text, std::size_t size) {
    // A QCoreApplication that is not a QApplication cannot host a box.
    if (QCoreApplication::instance() != nullptr &&
        qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    // A program that fails before it has built its window has no application object yet.
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr) {
        static std::string name;
        name = programName;
        static char* argv[] = {name.data(), nullptr};
        static int argc = 1;
        ownApplication = std::make_unique<QApplication>(argc, argv);
    }
    // The text ends its lines with CR LF for the report's fixed pattern; a Qt label would show
    // the CR, so the box gets plain LF line ends.
    QString text = QString::fromUtf8(utf8Text, static_cast<qsizetype>(size));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text,
                    QMessageBox::Ok);
    // A server message could look like markup; it must be shown as written.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return true;
}

} // namespace platform

// The entry point of the box module, found by name with dlsym; C linkage keeps the name plain.
extern "C" bool LabTransferShowReportBox(const char* programName, const char* utf8Text,
                                         std::size_t size) {
    return platform::ShowReportBox(programName, utf8Text, size);
}
