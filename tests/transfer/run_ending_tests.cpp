// Failures that cannot be about one test end the run at once with the server's own message,
// and a failed test whose undo fails is rolled back, never committed half.

#include "ibx/client.h"
#include "ibx/errors.h"
#include "transfer/read_ahead.h"
#include "transfer/run_failures.h"
#include "transfer/statements.h"
#include "transfer_fixture.h"

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

TEST_F(TransferTest, ARequestCancelledMidCopyEndsTheRunInsteadOfFailingEachTest) {
    // One result takes the patient database long to store; the request is cancelled while
    // it runs, as a watchdog or an administrator would. Every later test would meet the
    // same server, so the run ends there instead of reporting it as one failed test.
    Patient("set term ^;"
            "create trigger slow_result for lab_issl_bol before insert as"
            " declare started timestamp;"
            " begin"
            "  if (new.result = 'SLOW') then begin"
            "   started = cast('now' as timestamp);"
            "   while (datediff(millisecond from started to cast('now' as timestamp)) < 5000)"
            "    do started = started;"
            "  end"
            " end^"
            "set term ;^");
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 20, '2005-03-05', 'Петров', 'Пётр', 'Ильич');"
        "insert into issled values (3, 1, 30, '2005-03-05', 'Сидоров', 'Олег', 'Ильич');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 2, 1, 1, 'SLOW');"
        "insert into lab_issl_bol values (3, 3, 1, 1, '145');");
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
            "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');"
            "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');");
    Open();
    int rows = 0;
    std::thread canceller;
    std::vector<AnalysisFailure> failures;
    TransferOptions options = Period();
    options.OnSourceRow = [&] {
        if (++rows == 2)
            canceller = std::thread([this] {
                std::this_thread::sleep_for(500ms);
                ISC_STATUS_ARRAY status;
                ibx::Client().fb_cancel_operation(status, connections.IBDatabase1.Handle(),
                                                  fb_cancel_raise);
            });
    };
    options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
    try {
        TransferAnalyses(connections, options);
        ADD_FAILURE() << "the run went on after the cancel";
    } catch (const EIBInterBaseError& error) {
        EXPECT_TRUE(error.HasCode(isc_cancelled)) << error.what();
    }
    canceller.join();
    EXPECT_TRUE(failures.empty()) << "reported as a failed test: " << failures[0].Message;
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-05 [135]"}) << "nothing after the cancel";
    connections.CloseConnections();
}

TEST_F(TransferTest, ADatabaseShutDownMidRunEndsItWithTheServersMessageAndNoPerTestFailure) {
    // More tests than the run reads ahead at once, each of its own card: the indicator rows
    // of the first kReadAhead are read together with the first test's, so the next read of
    // the laboratory's rows is the first statement to meet the shutdown.
    const int tests = static_cast<int>(kReadAhead) + 2;
    std::string lab, cards;
    Rows copiedBefore;
    for (int i = 1; i <= tests; ++i) {
        const std::string n = std::to_string(i), card = std::to_string(100 + i);
        lab += "insert into issled values (" + n + ", 1, " + card +
               ", '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
               "insert into lab_issl_bol values (" +
               n + ", " + n + ", 1, 1, '1" + n + "');";
        cards += "insert into karta values (" + card + ", 'Иванов', 'Иван', 'Петрович');";
        if (i <= static_cast<int>(kReadAhead))
            copiedBefore.push_back(card + " 51 61 2005-03-05 [1" + n + "]");
    }
    Lab(lab);
    Patient(cards);
    Open();
    int rows = 0;
    std::vector<AnalysisFailure> failures;
    TransferOptions options = Period();
    options.OnSourceRow = [&] {
        // An administrator shuts the laboratory database down as the second test begins.
        if (++rows == 2) {
            const auto shut = testsupport::RunProcess(
                {"gfix", "-shut", "full", "-force", "0", dbs.lab}, {{"ISC_USER", "SYSDBA"}});
            ASSERT_EQ(shut.exitStatus, 0) << shut.err << shut.out;
        }
    };
    options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
    try {
        TransferAnalyses(connections, options);
        FAIL() << "the run went on after the shutdown";
    } catch (const EIBInterBaseError& error) {
        EXPECT_TRUE(EndsTheRun(error)) << error.what();
        EXPECT_NE(std::string(error.what()).find("shutdown"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(failures.empty()) << "reported as a failed test: " << failures[0].Message;
    EXPECT_EQ(Results(), copiedBefore) << "the tests whose rows were read stay copied";
    connections.CloseConnections();
}

TEST_F(TransferTest, WhenTheUndoOfAFailedTestFailsThePatientSideIsRolledBackNotCommitted) {
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');");
    Open();
    connections.StartTransactions();
    TIBSQL& insert = connections.IBSQL1;
    const auto Insert = [&](const char* result) {
        insert.SetSQL(transfer_sql::kResultInsert);
        insert.ParamByName("nom").SetInteger(10);
        insert.ParamByName("n_lissl").SetInteger(51);
        insert.ParamByName("n_prlab").SetInteger(61);
        insert.ParamByName("date_issled").SetDate(TIBDate::FromYmd(Day(2005, 3, 5)));
        insert.ParamByName("result").SetString(result);
        insert.ExecQuery();
    };
    Insert("a test copied earlier");
    connections.IBTransaction1.CommitRetaining();
    // Half a test: its savepoint and a first row, then a failure whose undo fails too (here
    // because the statement names no savepoint of this transaction).
    connections.IBTransaction1.ExecuteImmediate("SAVEPOINT TRANSFER_TEST");
    Insert("half a test");
    try {
        UndoFailedAnalysis(connections.IBTransaction1, "ROLLBACK TO SAVEPOINT NOT_SET",
                           "card 10, type code 101, day 2005-03-05",
                           std::runtime_error("the insert was refused"));
        FAIL() << "a failed undo went unreported";
    } catch (const EIBInterBaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("could not be undone"), std::string::npos) << message;
        EXPECT_NE(message.find("card 10, type code 101, day 2005-03-05"), std::string::npos);
        EXPECT_NE(message.find("the insert was refused"), std::string::npos) << message;
    }
    EXPECT_FALSE(connections.IBTransaction1.Active());
    connections.CloseConnections(); // would commit a transaction still active
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-05 [a test copied earlier]"});
}

TEST_F(TransferTest, ASuccessfulUndoKeepsThePatientSideActive) {
    Open();
    connections.StartTransactions();
    connections.IBTransaction1.ExecuteImmediate("SAVEPOINT TRANSFER_TEST");
    EXPECT_NO_THROW(UndoFailedAnalysis(connections.IBTransaction1,
                                       "ROLLBACK TO SAVEPOINT TRANSFER_TEST", "a test",
                                       std::runtime_error("the insert was refused")));
    EXPECT_TRUE(connections.IBTransaction1.Active());
}

struct EndingCase {
    const char* name;
    std::vector<long> codes;
    bool endsTheRun;
};

class WhichFailuresEndTheRun : public ::testing::TestWithParam<EndingCase> {};

TEST_P(WhichFailuresEndTheRun, ByTheEngineCodes) {
    const EndingCase& c = GetParam();
    const EIBInterBaseError error("text", -902, c.codes.empty() ? 0 : c.codes[0], c.codes);
    EXPECT_EQ(EndsTheRun(error), c.endsTheRun);
}

const EndingCase kEndingCases[] = {
    {"ConnectionLost", {isc_network_error, isc_net_read_err}, true},
    {"ConnectionShutDown", {isc_att_shutdown}, true},
    {"DatabaseShutDown", {isc_shutdown}, true},
    {"DiskFull", {isc_io_error, isc_io_write_err}, true},
    {"ConnectionLostAfterTheConnectionWasGone", {isc_lost_db_connection}, true},
    {"Cancelled", {isc_cancelled}, true},
    {"DamagedPage", {isc_badpage}, true},
    {"CheckConstraint", {isc_check_constraint}, false},
    {"StringTooLong", {isc_arith_except, isc_string_truncation}, false},
    {"LockConflictOnARow", {isc_lock_conflict, isc_concurrent_transaction}, false},
    {"UpdateConflict", {isc_deadlock, isc_update_conflict}, false},
    {"NoCode", {}, false},
};

INSTANTIATE_TEST_SUITE_P(Codes, WhichFailuresEndTheRun, ::testing::ValuesIn(kEndingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WhichFailuresEndTheRun, NeitherAClientErrorNorAnotherException) {
    EXPECT_FALSE(EndsTheRun(EIBClientError("Field \"x\" not found")));
    EXPECT_FALSE(EndsTheRun(std::runtime_error("hook failed")));
}

} // namespace
