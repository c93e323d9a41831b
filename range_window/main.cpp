// RangeTransfer: the period copy window. Exit status 0 when the window has closed or the
// operator gave up at the connection failure, 1 when the window could not be created, 64
// after wrong arguments.

#include "arguments.h"
#include "form1.h"

#include "platform/command_line.h"
#include "platform/error_report.h"
#include "platform/error_report_box.h"
#include "platform/termination.h"
#include "transfer/program_help.h"

#include <QApplication>

#include <sysexits.h>

#include <memory>

namespace {

/// The hint after a report on standard error: which package provides a client library that
/// cannot be loaded, the one error that can end this program before its window shows.
void HintAfterReport(const std::exception& error) {
    if (platform::DisplayAvailable())
        return;
    if (const std::string hint = ClientLibraryHint(error); !hint.empty())
        platform::WriteStandardError(HintLine("RangeTransfer", hint));
}

} // namespace

int main(int argc, char** argv) {
    platform::EndOnTerminationSignals();
    platform::IgnoreBrokenPipes();
    // Read before the application object exists: it would open the display, and --help must
    // work where there is none.
    const RangeArguments arguments = ParseRangeArguments({argv + 1, argv + argc});
    switch (arguments.Do) {
    case RangeArguments::Action::Help:
        platform::Print(stdout, RangeUsage(SettingsFilePath()));
        return 0;
    case RangeArguments::Action::Version:
        platform::Print(stdout, RangeVersion());
        return 0;
    case RangeArguments::Action::Refuse:
        platform::Print(stderr, arguments.Refusal);
        return EX_USAGE;
    case RangeArguments::Action::Run:
        break;
    }

    QApplication application(argc, argv);
    // Qt removes the options it applied; one it did not know on this platform is left over.
    if (const QStringList left = QApplication::arguments(); left.size() > 1) {
        platform::Print(stderr, RangeRefusal(left[1].toStdString()));
        return EX_USAGE;
    }

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception& error) {
        // Typically the client library missing: nothing else of the program has run yet.
        platform::ShowUnhandledError(error);
        HintAfterReport(error);
        return 1;
    }
    Form1 = form.get();
    // After "Cancel" at the connection failure the loop ends at once; the window never shows.
    if (!form->EndRequested())
        form->show();
    QApplication::exec();
    return 0;
}
