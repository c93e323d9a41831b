// DailyTransfer: copies the laboratory results of the server's current day (with a state
// directory also the days missed since its last completed run and the days that still hold a
// failed test; with LookBackDays the days before), or of a period given by --from and --to,
// then ends. Exit status: 0 after a complete run, 1 after an error that ended it (the
// unhandled-error report), 75 after a complete run in which some tests could not be copied,
// 64 after wrong arguments.

#include "daily/arguments.h"
#include "daily/catch_up.h"
#include "daily/daily_run.h"
#include "daily/hints.h"
#include "ibx/watchdog.h"
#include "platform/command_line.h"
#include "platform/error_report.h"
#include "platform/error_report_box.h"
#include "platform/journal.h"
#include "platform/termination.h"
#include "platform/win1251.h"
#include "transfer/connections.h"

#include <sysexits.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

/// The report of an error that ended the run: in a box where one can be shown, else on
/// standard error followed by its hint. In the journal every line carries the error priority,
/// also where a display answers but no box can be had (the window package not installed).
void Report(const std::exception& error, const FailurePlace& place, bool journal) {
    const std::string text = platform::UnhandledErrorText(error);
    if (platform::ShowUnhandledErrorBox(text))
        return;
    const std::string utf8Text = platform::TextToUtf8(text);
    platform::WriteStandardError(
        journal ? platform::WithPriority(platform::Priority::Error, utf8Text) : utf8Text);
    const std::string hint = FailureHint(error, place);
    if (!hint.empty())
        platform::WriteStandardError(
            journal ? platform::WithPriority(platform::Priority::Error, hint) : hint);
}

/// The last words of a run whose server stopped answering, written on the watchdog's thread
/// as the process ends: the report, then its hint; in the journal both carry the error
/// priority. A handler takes no state, so what it needs is kept here.
std::string serverTimeoutHint;
bool serverTimeoutToJournal = false;

void SetServerTimeoutReporting(bool journal) {
    serverTimeoutHint = ServerTimeoutHint(SettingsFilePath());
    serverTimeoutToJournal = journal;
    ibx::SetServerTimeoutHandler([](const std::string& reportText) noexcept {
        if (serverTimeoutToJournal)
            ibx::WriteAndExit(platform::WithPriority(platform::Priority::Error, reportText) +
                              platform::WithPriority(platform::Priority::Error, serverTimeoutHint));
        ibx::WriteAndExit(reportText + serverTimeoutHint);
    });
}

} // namespace

int main(int argc, char** argv) {
    platform::EndOnTerminationSignals();
    platform::IgnoreBrokenPipes();
    const DailyArguments arguments = ParseDailyArguments({argv + 1, argv + argc});
    switch (arguments.Do) {
    case DailyArguments::Action::Help:
        platform::Print(stdout, DailyUsage(SettingsFilePath()));
        return 0;
    case DailyArguments::Action::Version:
        platform::Print(stdout, DailyVersion());
        return 0;
    case DailyArguments::Action::Refuse:
        platform::Print(stderr, arguments.Refusal);
        return EX_USAGE;
    case DailyArguments::Action::Run:
        break;
    }

    const bool journal = platform::StandardErrorIsJournal();
    SetServerTimeoutReporting(journal);
    const DailyLog log = [journal](platform::Priority priority, const std::string& line) {
        platform::WriteStandardError(journal ? platform::WithPriority(priority, line) : line);
    };
    DailyRunSetup setup;
    setup.SettingsFile = SettingsFilePath();
    // A period copy is no nightly run: it keeps no state, whatever the environment names.
    if (!arguments.FirstDay)
        setup.StateDirectory =
            ChooseStateDirectory(arguments.StateDirectory, std::getenv("STATE_DIRECTORY"));
    setup.FirstDay = arguments.FirstDay;
    setup.LastDay = arguments.LastDay;
    setup.MatchPatronymic = arguments.MatchPatronymic;

    FailurePlace place;
    place.SettingsFile = setup.SettingsFile;
    std::unique_ptr<TDM> dm;
    try {
        dm = std::make_unique<TDM>();
        place.ModuleCreated = true;
        place.Settings = &dm->Settings;
        const DailyRunOutcome outcome = DailyRun(*dm, setup, log, place.Stage);
        dm.reset();
        // Silent on a terminal and under cron, so that only trouble is mailed; the journal
        // keeps a line for every run.
        if (journal || arguments.Verbose)
            log(platform::Priority::Info, SummaryLine(outcome));
        if (outcome.FailedAnalyses == 0)
            return 0;
        // The per-test lines are warnings; "journalctl -p err" shows the night by this line.
        // On a terminal and under cron those lines say it already.
        if (journal)
            log(platform::Priority::Error,
                "DailyTransfer: " + std::to_string(outcome.FailedAnalyses) +
                    (outcome.FailedAnalyses == 1 ? " test was" : " tests were") + " not copied; " +
                    (arguments.FirstDay ? "run the same period again once the cause is mended"
                                        : "the next run tries again") +
                    " (exit status 75)\n");
        // EX_TEMPFAIL: systemd shows "75/TEMPFAIL", and the next run copies what failed.
        return EX_TEMPFAIL;
    } catch (const std::exception& error) {
        // The report comes first; the data module is destroyed after it is dismissed, which
        // gives each transaction still active its forced end.
        place.PatientConnected = dm && dm->IBDatabase1.Connected();
        Report(error, place, journal);
    } catch (...) {
        Report(std::runtime_error("unknown failure"), place, journal);
    }
    dm.reset();
    return 1;
}
