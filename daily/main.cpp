// DailyTransfer: copies the laboratory results of the server's current day (with a state
// directory also the days missed since its last completed run and the days that still hold a
// failed test; with LookBackDays the days before), or of a period given by --from and --to,
// then ends. Exit status: 0 after a complete run, 1 after an error that ended it (the
// unhandled-error report), 75 after a complete run in which some tests could not be copied,
// 64 after wrong arguments. With --check it copies nothing and looks the configuration over
// (daily/check.h): 0 when a run can work, 1 when something stops it. With --verify it
// compares a period's record with the laboratory and writes nothing (daily/verify.h): 0 when
// they agree, 65 when they do not.

#include "daily/arguments.h"
#include "daily/catch_up.h"
#include "daily/check.h"
#include "daily/daily_run.h"
#include "daily/hints.h"
#include "daily/report_file.h"
#include "daily/verify.h"
#include "ibx/watchdog.h"
#include "platform/command_line.h"
#include "platform/error_report.h"
#include "platform/error_report_box.h"
#include "platform/journal.h"
#include "platform/path_access.h"
#include "platform/secret_memory.h"
#include "platform/termination.h"
#include "platform/win1251.h"
#include "transfer/analysis_report.h"
#include "transfer/connections.h"
#include "transfer/credentials.h"

#include <sysexits.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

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
        platform::WriteStandardError(journal
                                         ? platform::WithPriority(platform::Priority::Error, hint)
                                         : platform::WithReportLineEnds(hint));
}

/// The last words of a run whose server stopped answering, written on the watchdog's thread
/// as the process ends: the report, then its hint; in the journal both carry the error
/// priority. A handler takes no state, so what it needs is kept here.
std::string serverTimeoutHint;
bool serverTimeoutToJournal = false;

void SetServerTimeoutReporting(bool journal) {
    serverTimeoutHint = ServerTimeoutHint(SettingsFilePath());
    if (!journal)
        serverTimeoutHint = platform::WithReportLineEnds(serverTimeoutHint);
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
    // Before anything else: a crash from here on (a library that fails while it loads) leaves
    // no core file, and the password is in the environment of nothing loaded or started.
    platform::ForbidCoreDumps();
    TakeEnvironmentPassword();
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
    case DailyArguments::Action::Check:
        return RunConfigurationCheck(
            {SettingsFilePath(), arguments.CheckDays},
            [](const std::string& line) { platform::Print(stdout, line); });
    case DailyArguments::Action::Run:
        break;
    }

    // A state folder given by hand that cannot hold the state is a wrong argument, refused
    // before anything is opened: the run would copy, then fail to record its day, and end as
    // if all were well. A dry run only reads it.
    if (!arguments.StateDirectory.empty())
        if (const std::string problem = platform::FolderProblem(
                arguments.StateDirectory,
                arguments.DryRun ? platform::FolderUse::Enter : platform::FolderUse::Write);
            !problem.empty()) {
            platform::Print(stderr, "DailyTransfer: --state-directory '" +
                                        platform::PrintableArgument(arguments.StateDirectory) +
                                        "': " + platform::PrintableArgument(problem) +
                                        "; see 'DailyTransfer --help'\n");
            return EX_USAGE;
        }

    // The report's file is opened before anything else: one that cannot be written is a wrong
    // argument, not a run whose report is lost. A dry run and a verification tell their
    // outcomes on standard output unless --report names a file.
    std::optional<AnalysisReport> report;
    const bool writesNothing = arguments.DryRun || arguments.Verify;
    if (!arguments.Report.empty() || writesNothing) {
        auto target = OpenReportTarget(arguments.Report.empty() ? "-" : arguments.Report);
        if (const auto* refusal = std::get_if<std::string>(&target)) {
            platform::Print(stderr,
                            "DailyTransfer: " + *refusal + "; see 'DailyTransfer --help'\n");
            return EX_USAGE;
        }
        report.emplace(std::move(std::get<AnalysisReport>(target)));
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
    setup.DryRun = arguments.DryRun;
    setup.Verify = arguments.Verify;
    setup.ExplainCard = arguments.Card;
    if (report)
        setup.OnTestExamined = [&report](const ExaminedAnalysis& examined) {
            report->Add(examined);
        };
    // A verification reports the tests that do not agree (every test with --verbose).
    VerifyTally tally;
    if (arguments.Verify)
        setup.OnTestExamined = VerifyHook(tally, arguments.Verbose, setup.OnTestExamined);

    // The metrics tell the nightly run, which a monitoring system alerts on: a period copied by
    // hand is no night, and must neither raise nor clear that alert; a dry run or a comparison
    // wrote nothing.
    const bool recordsMetrics = !writesNothing && !arguments.FirstDay;
    FailurePlace place;
    place.SettingsFile = setup.SettingsFile;
    const std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
    std::string metricsFile; // MetricsFile, once Reg.INI is read
    std::unique_ptr<TDM> dm;
    try {
        dm = std::make_unique<TDM>();
        place.ModuleCreated = true;
        place.Settings = &dm->Settings;
        const DailyRunOutcome outcome = DailyRun(*dm, setup, log, place.Stage);
        metricsFile = dm->Settings.MetricsFile;
        dm.reset();
        // The report is the only product of a dry run or a comparison: one whose report is
        // lost failed.
        bool reportLost = false;
        if (report)
            if (const std::string warning = report->Finish(); !warning.empty()) {
                reportLost = writesNothing;
                Tell(log, reportLost ? platform::Priority::Error : platform::Priority::Warning,
                     warning);
            }
        // Silent on a terminal and under cron, so that only trouble is mailed; the journal
        // keeps a line for every run.
        if (journal || arguments.Verbose)
            log(platform::Priority::Info, SummaryLine(outcome));
        // Whatever else the run did, the record may no longer agree with the laboratory: one
        // line says how far, and where each test is named.
        if (const std::string line =
                DisagreementLine(outcome, arguments.Verify ? &tally : nullptr,
                                 {report ? report->Shown() : std::string(), outcome.KeptReport});
            !line.empty())
            log(platform::Priority::Warning, line);
        if (arguments.Verify)
            return reportLost ? 1 : tally.Count() > 0 ? kVerifyDisagrees : 0;
        // A dry run copied nothing, so nothing is left for the next run to try again.
        const bool allCopied = outcome.FailedAnalyses == 0 || arguments.DryRun;
        // The per-test lines are warnings; "journalctl -p err" shows the night by this line.
        // On a terminal and under cron those lines say it already.
        if (!allCopied && journal)
            Tell(log, platform::Priority::Error,
                 std::to_string(outcome.FailedAnalyses) +
                     (outcome.FailedAnalyses == 1 ? " test was" : " tests were") + " not copied; " +
                     (arguments.FirstDay ? "run the same period again once the cause is mended"
                                         : "the next run tries again") +
                     " (exit status 75)");
        // EX_TEMPFAIL: systemd shows "75/TEMPFAIL", and the next run copies what failed.
        const int status = reportLost ? 1 : allCopied ? 0 : EX_TEMPFAIL;
        if (recordsMetrics)
            RecordRunMetrics(metricsFile, started, status, &outcome, log);
        return status;
    } catch (const std::exception& error) {
        // The report comes first; the data module is destroyed after it is dismissed, which
        // gives each transaction still active its forced end.
        place.PatientConnected = dm && dm->IBDatabase1.Connected();
        Report(error, place, journal);
    } catch (...) {
        Report(std::runtime_error("unknown failure"), place, journal);
    }
    if (dm && metricsFile.empty())
        metricsFile = dm->Settings.MetricsFile;
    dm.reset();
    // What the run examined before the error stays in the unfinished file; the file that
    // --report names is left as it was.
    if (report && !report->Unfinished().empty())
        Warn(log, "report unfinished: the tests examined before the error are in " +
                      report->Unfinished() + "; " + report->Shown() + " is left as it was");
    if (recordsMetrics)
        RecordRunMetrics(metricsFile, started, 1, nullptr, log);
    return 1;
}
