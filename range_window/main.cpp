// RangeTransfer: the period copy window. Exit status 0 when the window has closed or the
// operator gave up at the connection failure, 1 when the window could not be created, 64
// after wrong arguments. Started with kReportBoxArgument alone it is the report box of a run
// that a stalled server ended (SetServerTimeoutReporting).

#include "arguments.h"
#include "form1.h"

#include "ibx/watchdog.h"
#include "platform/command_line.h"
#include "platform/error_report.h"
#include "platform/error_report_box.h"
#include "platform/file_io.h"
#include "platform/report_box_process.h"
#include "platform/secret_memory.h"
#include "platform/termination.h"
#include "platform/win1251.h"
#include "transfer/credentials.h"
#include "transfer/program_help.h"

#include <QApplication>

#include <sysexits.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

/// The hint after a report on standard error: which package provides a client library that
/// cannot be loaded, the one error that can end this program before its window shows.
void HintAfterReport(const std::exception& error) {
    if (platform::DisplayAvailable())
        return;
    if (const std::string hint = ClientLibraryHint(error); !hint.empty())
        platform::WriteStandardError(platform::WithReportLineEnds(HintLine("RangeTransfer", hint)));
}

/// The platform named by a -platform argument (Qt's own option, with one "-" or two), or
/// QT_QPA_PLATFORM; empty for Qt's own choice.
std::string RequestedPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform")
            return argv[i + 1];
    }
    const char* variable = std::getenv("QT_QPA_PLATFORM");
    return variable != nullptr ? variable : "";
}

/// Makes Qt start on a platform that can start: Qt ends the process (status 134, no word of
/// why) when its platform's display does not answer or its plugin is not installed. False,
/// with the report on standard error, when there is none.
bool ChoosePlatform(int argc, char** argv) {
    const std::string requested = RequestedPlatform(argc, argv);
    const std::string platforms =
        platform::QtPlatformsInstalled(platform::QtPlatformsToTry(requested));
    if (platforms.empty()) {
        try {
            throw std::runtime_error(
                "No display answers" +
                (requested.empty() ? std::string() : " for the platform \"" + requested + "\"") +
                ": RangeTransfer needs the X display that DISPLAY names or the Wayland "
                "compositor that WAYLAND_DISPLAY names, with its Qt platform plugin installed");
        } catch (const std::exception& error) {
            platform::WriteStandardError(platform::TextToUtf8(platform::UnhandledErrorText(error)));
        }
        return false;
    }
    // A -platform argument wins over the variable in Qt: it names one that can start.
    setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform") {
            static std::string chosen;
            chosen = platforms;
            argv[i + 1] = chosen.data();
        }
    return true;
}

/// A server that stops answering ends the program from the watchdog's thread while this one
/// waits inside the client library for good, so no box can be shown here: where a display
/// answers, the program starts a copy of itself that shows the report in the same box. The
/// report goes to standard error as well, for a terminal or the journal. Everything the start
/// needs is prepared now, before a run can stall.
void SetServerTimeoutReporting() {
    if (platform::DisplayAvailable())
        platform::PrepareReportBoxProcess();
    ibx::SetServerTimeoutHandler([](const std::string& reportText) noexcept {
        platform::StartReportBoxProcess(reportText);
        ibx::WriteAndExit(reportText);
    });
}

/// The program started by SetServerTimeoutReporting's handler: the report text on standard
/// input, shown in the box. Status 0 once the box is dismissed, 1 when none could be shown.
int ShowReportBoxFromInput() {
    std::string text;
    // Nobody else writes there; the bound only keeps a stray input from filling the memory. A
    // failed read shows what came before it.
    platform::ReadUpTo(STDIN_FILENO, 1 << 20, text);
    return platform::ShowUnhandledErrorBox(text) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else: a crash from here on (a library that fails while it loads) leaves
    // no core file, and the password is in the environment of nothing loaded or started.
    platform::ForbidCoreDumps();
    TakeEnvironmentPassword();
    platform::EndOnTerminationSignals();
    platform::IgnoreBrokenPipes();
    if (argc == 2 && argv[1] == platform::kReportBoxArgument)
        return ShowReportBoxFromInput();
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

    if (!ChoosePlatform(argc, argv))
        return 1;
    QApplication application(argc, argv);
    // Qt removes the options it applied; one it did not know on this platform is left over.
    if (const QStringList left = QApplication::arguments(); left.size() > 1) {
        platform::Print(stderr, RangeRefusal(left[1].toStdString()));
        return EX_USAGE;
    }
    SetServerTimeoutReporting();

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
