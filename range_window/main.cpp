// RangeTransfer: the period copy window. No command line; exit status 0 when the window has
// closed or the operator gave up at the connection failure, 1 when the window could not be
// created.

#include "form1.h"

#include "platform/error_report_box.h"
#include "platform/exe_path.h"
#include "platform/termination.h"

#include <QApplication>

#include <memory>

int main(int, char**) {
    platform::EndOnTerminationSignals();
    // The program takes no arguments, so Qt is not shown any either.
    static std::string programName = platform::ExecutableFileName();
    static char* qtArgv[] = {programName.data(), nullptr};
    static int qtArgc = 1;
    QApplication application(qtArgc, qtArgv);

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception& error) {
        // Typically the client library missing: nothing else of the program has run yet.
        platform::ShowUnhandledError(error);
        return 1;
    }
    Form1 = form.get();
    // After "Cancel" at the connection failure the loop ends at once; the window never shows.
    if (!form->EndRequested())
        form->show();
    QApplication::exec();
    return 0;
}
