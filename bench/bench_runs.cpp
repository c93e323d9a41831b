#include "bench/bench_runs.h"

#include "bench/delay_relay.h"

#include "daily/daily_run.h"
#include "ibx/client.h"
#include "transfer/connections.h"
#include "transfer/transfer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

/// Counts the exchanges of the measured part when the servers are reached through the relay.
class ExchangeCount {
public:
    ExchangeCount() : file_(std::getenv(kExchangeCounterVariable)), start_(Now()) {}
    long long Since() const { return file_ != nullptr ? Now() - start_ : -1; }

private:
    long long Now() const {
        return file_ != nullptr ? static_cast<long long>(SharedCounter::Read(file_)) : 0;
    }
    const char* file_;
    long long start_;
};

} // namespace

RunFigures MeasureTransfer(const std::string& iniFile) {
    TransferConnections c;
    c.OpenConnections(iniFile);

    RunFigures figures;
    // The options the program's nightly run takes; failed tests' lines are kept, not shown.
    std::ostringstream failures;
    const DailyLog log = [&failures](platform::Priority, const std::string& line) {
        failures << line;
    };
    DailyRunOutcome outcome;
    const TransferOptions options = DailyTransferOptions(c.Settings, log, outcome);
    const unsigned long preparedBefore = ibx::PreparedStatementCount();
    const ExchangeCount exchanges;
    const Clock::time_point start = Clock::now();
    TransferAnalyses(c, options);
    figures.seconds = SecondsSince(start);
    figures.exchanges = exchanges.Since();
    figures.prepared = ibx::PreparedStatementCount() - preparedBefore;
    figures.failedAnalyses = outcome.FailedAnalyses;

    figures.rows = CountResultRows(c);
    c.CloseConnections();
    return figures;
}

RunFigures MeasureFloor(const std::string& iniFile, const BenchShape& shape) {
    TransferConnections c;
    c.OpenConnections(iniFile);

    // The server's day, read before the clock starts, as the transfer's source rows carry it.
    c.IBTransaction1.StartTransaction();
    c.IBSQL3.SetSQL("select current_date as today from rdb$database");
    c.IBSQL3.ExecQuery();
    const TIBDate today = c.IBSQL3.FieldByName("today").AsDate();
    c.IBSQL3.Close();

    RunFigures figures;
    const unsigned long preparedBefore = ibx::PreparedStatementCount();
    const ExchangeCount exchanges;
    const Clock::time_point start = Clock::now();
    TIBSQL& insert = c.IBSQL1;
    insert.SetSQL(transfer_sql::kResultInsert);
    for (int test = 1; test <= shape.tests; ++test) {
        const int typeKey = PatientTypeKey(TypeOfTest(test));
        for (int result = 0; result < shape.results; ++result) {
            insert.ParamByName("nom").SetInteger(test);
            insert.ParamByName("n_lissl").SetInteger(typeKey);
            insert.ParamByName("n_prlab").SetInteger(
                PatientIndicatorKey(shape, IndicatorOfResult(shape, test, result)));
            insert.ParamByName("date_issled").SetDate(today);
            insert.ParamByName("result").SetString(ResultText(test, result));
            insert.ExecQuery();
        }
        c.IBTransaction1.CommitRetaining();
    }
    c.IBTransaction1.Commit();
    figures.seconds = SecondsSince(start);
    figures.exchanges = exchanges.Since();
    figures.prepared = ibx::PreparedStatementCount() - preparedBefore;

    figures.rows = CountResultRows(c);
    c.CloseConnections();
    return figures;
}

std::string FormatFigures(const RunFigures& figures) {
    char line[160];
    std::snprintf(line, sizeof line, "figures %.6f %lld %lu %d %lld\n", figures.seconds,
                  figures.rows, figures.prepared, figures.failedAnalyses, figures.exchanges);
    return line;
}

bool ParseFigures(const std::string& text, RunFigures& figures) {
    const std::size_t at = text.rfind("figures ");
    if (at == std::string::npos)
        return false;
    std::istringstream in(text.substr(at + 8));
    return static_cast<bool>(in >> figures.seconds >> figures.rows >> figures.prepared >>
                             figures.failedAnalyses >> figures.exchanges);
}

} // namespace bench
