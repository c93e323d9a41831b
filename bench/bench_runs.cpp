#include "bench/bench_runs.h"

#include "bench/delay_relay.h"

#include "daily/daily_run.h"
#include "daily/report_file.h"
#include "ibx/client.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "transfer/analysis_report.h"
#include "transfer/connections.h"
#include "transfer/statements.h"
#include "transfer/transfer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <variant>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The process's processor time and context switches from its start, for the measured part.
class Usage {
public:
    Usage() : start_(Now()) {}
    /// Puts what the process used since this object was made into `figures`.
    void Into(RunFigures& figures) const {
        const rusage now = Now();
        figures.userSeconds = Seconds(now.ru_utime) - Seconds(start_.ru_utime);
        figures.systemSeconds = Seconds(now.ru_stime) - Seconds(start_.ru_stime);
        figures.voluntarySwitches = now.ru_nvcsw - start_.ru_nvcsw;
        figures.involuntarySwitches = now.ru_nivcsw - start_.ru_nivcsw;
    }

private:
    static rusage Now() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage;
    }
    static double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }
    rusage start_;
};

/// Rows of the patient database's lab_issl_bol, read in a transaction of its own, so that
/// the run can be checked to have copied what it should.
long long CountResultRows(TransferConnections& c) {
    c.IBTransaction1.StartTransaction();
    c.IBSQL3.Close();
    c.IBSQL3.SetSQL("select count(*) as n from lab_issl_bol");
    c.IBSQL3.ExecQuery();
    const long long rows = c.IBSQL3.FieldByName("n").AsInt64();
    c.IBTransaction1.Commit();
    return rows;
}

/// Counts the exchanges of the measured part that cross one relay, when the environment
/// variable names that relay's counter file.
class RelayCount {
public:
    explicit RelayCount(const char* variable) : file_(std::getenv(variable)), start_(Now()) {}
    bool Counted() const { return file_ != nullptr; }
    long long Since() const { return Counted() ? Now() - start_ : -1; }

private:
    long long Now() const {
        return Counted() ? static_cast<long long>(SharedCounter::Read(file_)) : 0;
    }
    const char* file_;
    long long start_;
};

/// The exchanges of the measured part over whichever relays the servers are reached through.
class ExchangeCount {
public:
    /// Exchanges with both servers; -1 when no relay counts them.
    long long All() const {
        long long sum = 0;
        bool counted = false;
        for (const RelayCount* relay : {&both_, &patient_, &lab_})
            if (relay->Counted()) {
                sum += relay->Since();
                counted = true;
            }
        return counted ? sum : -1;
    }
    /// Exchanges with the patient database's server; -1 when it has no relay of its own.
    long long Patient() const { return patient_.Since(); }

private:
    RelayCount both_{kExchangeCounterVariable};
    RelayCount patient_{kPatientExchangeCounterVariable};
    RelayCount lab_{kLabExchangeCounterVariable};
};

/// The report file opened as DailyTransfer opens the one --report names: before anything
/// else, refused when it cannot be written.
std::optional<AnalysisReport> OpenReport(const std::string& file) {
    if (file.empty())
        return std::nullopt;
    auto target = OpenReportTarget(file);
    if (const auto* refusal = std::get_if<std::string>(&target))
        throw std::runtime_error(*refusal);
    return std::optional<AnalysisReport>(std::move(std::get<AnalysisReport>(target)));
}

} // namespace

RunFigures MeasureTransfer(const std::string& iniFile, const std::optional<DaysBack>& period,
                           const TransferVariant& variant) {
    std::optional<AnalysisReport> report = OpenReport(variant.reportFile);
    TransferConnections c;
    c.OpenConnections(iniFile);

    RunFigures figures;
    // The options the program's nightly run takes; failed tests' lines are kept, not shown.
    std::ostringstream failures;
    const DailyLog log = [&failures](platform::Priority, const std::string& line) {
        failures << line;
    };
    DailyRunOutcome outcome;
    TransferOptions options = DailyTransferOptions(c.Settings, log, outcome);
    options.DryRun = variant.dryRun;
    // The report is hooked as the program hooks it: DailyTransfer hands the run a hook that
    // adds each test to its report, and the run puts it on the options' OnTestExamined.
    DailyRunSetup setup;
    if (report)
        setup.OnTestExamined = [&report](const ExaminedAnalysis& examined) {
            report->Add(examined);
        };
    if (setup.OnTestExamined)
        options.OnTestExamined = [&setup](const ExaminedAnalysis& examined) {
            setup.OnTestExamined(examined);
        };
    if (period) {
        // The day is asked before the clock starts, as a nightly run asks it before copying.
        const std::chrono::sys_days today{LaboratoryServerToday(c)};
        options.DateFilter = TDateFilter::Period;
        options.FirstDay = std::chrono::year_month_day{today - std::chrono::days{period->first}};
        options.LastDay = std::chrono::year_month_day{today - std::chrono::days{period->last}};
    }
    const unsigned long preparedBefore = ibx::PreparedStatementCount();
    const ExchangeCount exchanges;
    const Usage usage;
    const Clock::time_point start = Clock::now();
    const TransferSummary summary = TransferAnalyses(c, options);
    const Clock::time_point finish = Clock::now();
    const std::string reportWarning = report ? report->Finish() : std::string();
    figures.reportFinishSeconds = report ? SecondsSince(finish) : 0;
    figures.seconds = SecondsSince(start);
    usage.Into(figures);
    if (!reportWarning.empty())
        throw std::runtime_error(reportWarning);
    figures.exchanges = exchanges.All();
    figures.patientExchanges = exchanges.Patient();
    figures.prepared = ibx::PreparedStatementCount() - preparedBefore;
    figures.failedAnalyses = outcome.FailedAnalyses;
    figures.analysesSeen = summary.AnalysesSeen;
    figures.analysesCopied = summary.AnalysesCopied;
    figures.rowsWritten = summary.RowsWritten;

    figures.rows = CountResultRows(c);
    c.CloseConnections();
    return figures;
}

RunFigures MeasureFloor(const std::string& iniFile, const BenchShape& shape) {
    TransferConnections c;
    c.OpenConnections(iniFile);

    // The days of the tests, from the server's day, read before the clock starts, as the
    // transfer's source rows carry them.
    c.IBTransaction1.StartTransaction();
    std::vector<TIBDate> days;
    c.IBSQL3.SetSQL("select current_date - cast(:back as integer) as test_day from rdb$database");
    for (int back = 0; back < shape.days; ++back) {
        c.IBSQL3.Close();
        c.IBSQL3.ParamByName("back").SetInteger(back);
        c.IBSQL3.ExecQuery();
        days.push_back(c.IBSQL3.FieldByName("test_day").AsDate());
    }
    c.IBSQL3.Close();

    RunFigures figures;
    const unsigned long preparedBefore = ibx::PreparedStatementCount();
    const ExchangeCount exchanges;
    const Usage usage;
    const Clock::time_point start = Clock::now();
    TIBSQL& insert = c.IBSQL1;
    insert.SetSQL(transfer_sql::kResultInsert);
    for (int test = 1; test <= shape.tests; ++test) {
        const int typeKey = PatientTypeKey(TypeOfTest(test));
        const TIBDate& day = days[static_cast<std::size_t>(DaysBackOfTest(shape, test))];
        for (int result = 0; result < shape.results; ++result) {
            insert.ParamByName("nom").SetInteger(test);
            insert.ParamByName("n_lissl").SetInteger(typeKey);
            insert.ParamByName("n_prlab").SetInteger(
                PatientIndicatorKey(shape, IndicatorOfResult(shape, test, result)));
            insert.ParamByName("date_issled").SetDate(day);
            insert.ParamByName("result").SetString(ResultText(test, result));
            insert.ExecQuery();
        }
        c.IBTransaction1.CommitRetaining();
    }
    c.IBTransaction1.Commit();
    figures.seconds = SecondsSince(start);
    usage.Into(figures);
    figures.exchanges = exchanges.All();
    figures.patientExchanges = exchanges.Patient();
    figures.prepared = ibx::PreparedStatementCount() - preparedBefore;
    figures.rowsWritten = static_cast<long>(shape.tests) * shape.results;

    figures.rows = CountResultRows(c);
    c.CloseConnections();
    return figures;
}

std::string FormatFigures(const RunFigures& figures) {
    char line[300];
    std::snprintf(line, sizeof line,
                  "figures %.6f %lld %lu %d %ld %ld %lld %lld %ld %.6f %.6f %.6f %ld %ld\n",
                  figures.seconds, figures.rows, figures.prepared, figures.failedAnalyses,
                  figures.analysesSeen, figures.analysesCopied, figures.exchanges,
                  figures.patientExchanges, figures.rowsWritten, figures.reportFinishSeconds,
                  figures.userSeconds, figures.systemSeconds, figures.voluntarySwitches,
                  figures.involuntarySwitches);
    return line;
}

bool ParseFigures(const std::string& text, RunFigures& figures) {
    const std::size_t at = text.rfind("figures ");
    if (at == std::string::npos)
        return false;
    std::istringstream in(text.substr(at + 8));
    return static_cast<bool>(
        in >> figures.seconds >> figures.rows >> figures.prepared >> figures.failedAnalyses >>
        figures.analysesSeen >> figures.analysesCopied >> figures.exchanges >>
        figures.patientExchanges >> figures.rowsWritten >> figures.reportFinishSeconds >>
        figures.userSeconds >> figures.systemSeconds >> figures.voluntarySwitches >>
        figures.involuntarySwitches);
}

} // namespace bench
