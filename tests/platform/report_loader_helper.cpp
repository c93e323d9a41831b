// Started by the report tests as a separate program: lets an error reach main(), reports it
// through platform_box_loader (the box loaded at run time, as DailyTransfer does) and exits
// with status 1. After the report it prints "qt-loaded" when a Qt library is mapped into the
// process, else "qt-not-loaded".
//
// Built twice: report_loader_helper links nothing of Qt, like DailyTransfer;
// report_loader_box_helper also links Qt Widgets, only so that it can watch for the box that
// the loaded module shows, print its title and text and press OK.

#include "platform/error_report_box.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#ifdef REPORT_HELPER_WATCHES_BOX
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

void WatchForBox() {
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        timer->stop();
        std::printf("box: %s|%s\n", box->windowTitle().toStdString().c_str(),
                    box->text().toStdString().c_str());
        std::fflush(stdout);
        box->button(QMessageBox::Ok)->click();
    });
    timer->start();
}
Q_COREAPP_STARTUP_FUNCTION(WatchForBox)

} // namespace
#endif

namespace {

bool QtMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libQt6") != std::string::npos)
            return true;
    return false;
}

} // namespace

int main() {
    try {
        // "Ошибка" as the server sends it.
        throw std::runtime_error("\xCE\xF8\xE8\xE1\xEA\xE0");
    } catch (const std::exception& e) {
        platform::ShowUnhandledError(e);
    }
    std::printf("%s\n", QtMapped() ? "qt-loaded" : "qt-not-loaded");
    return 1;
}
