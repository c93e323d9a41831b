// The Qt half of the unhandled-error report. It is built twice: into platform_box, for a
// program that links Qt anyway, and into the box module that DailyTransfer loads only when a
// display answers. It therefore uses nothing of the platform library (which is built as
// position-dependent code and could not go into the module) and nothing but Qt.

#include "platform/error_report_box.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>
#include <QPluginLoader>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>

namespace platform {
namespace {

/// The keys of every platform plugin installed, read from the plugins' metadata without
/// loading them.
QStringList InstalledPlatformKeys() {
    QStringList folders;
    for (const QString& folder : QCoreApplication::libraryPaths())
        folders << folder + QStringLiteral("/platforms");
    if (const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !extra.isEmpty())
        folders << extra;
    QStringList keys;
    for (const QString& folder : folders)
        for (const QString& file : QDir(folder).entryList(QDir::Files)) {
            const QPluginLoader plugin(folder + QLatin1Char('/') + file);
            const QJsonArray found = plugin.metaData()
                                         .value(QStringLiteral("MetaData"))
                                         .toObject()
                                         .value(QStringLiteral("Keys"))
                                         .toArray();
            for (const auto& key : found)
                keys << key.toString().toLower();
        }
    return keys;
}

} // namespace

std::string QtPlatformsInstalled(const std::string& platforms) {
    const QStringList keys = InstalledPlatformKeys();
    QStringList kept;
    for (const QString& item : QString::fromStdString(platforms).split(QLatin1Char(';'))) {
        const QString name = item.section(QLatin1Char(':'), 0, 0).toLower();
        if (!name.isEmpty() && keys.contains(name))
            kept << item;
    }
    return kept.join(QLatin1Char(';')).toStdString();
}

bool ShowReportBox(const char* programName, const char* utf8Text, std::size_t size) {
    // A QCoreApplication that is not a QApplication cannot host a box.
    if (QCoreApplication::instance() != nullptr &&
        qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    // A program that fails before it has built its window has no application object yet.
    std::unique_ptr<QApplication> ownApplication;
    if (QCoreApplication::instance() == nullptr) {
        // Qt would end the process on a platform it cannot start (a Wayland socket but no
        // Wayland plugin), and the report with it: without one, no box, and the report goes
        // to standard error.
        const std::string platforms =
            QtPlatformsInstalled(qEnvironmentVariable("QT_QPA_PLATFORM").toStdString());
        if (platforms.empty())
            return false;
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platforms));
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
