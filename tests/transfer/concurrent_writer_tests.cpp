// The transfer beside another connection of the patient database that holds an uncommitted
// result of the very test being copied: the run waits for it (within its bound) instead of
// reading past it, and never copies the test a second time.

#include "ibx/errors.h"
#include "transfer_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Rows = std::vector<std::string>;

/// A connection of some other application on the patient database, with one transaction.
struct ForeignWriter {
    explicit ForeignWriter(const std::string& patient,
                           std::vector<std::string> params = {"read_committed", "rec_version",
                                                              "nowait"}) {
        database.Params = {"lc_ctype=UTF8", "user_name=SYSDBA", "password="};
        database.LoginPrompt = false;
        database.SetDatabaseName(patient);
        database.Open();
        transaction.SetDefaultDatabase(&database);
        transaction.Params = std::move(params);
        transaction.StartTransaction();
        sql.SetDatabase(&database);
        sql.SetTransaction(&transaction);
    }
    void Execute(const std::string& text) {
        sql.SetSQL(text);
        sql.ExecQuery();
    }

    TIBDatabase database;
    TIBTransaction transaction;
    TIBSQL sql;
};

/// The end of a run beside this thread: wait_for(t) waits for it, at most t.
using RunEnd = std::shared_future<void>;

/// Runs the transfer on another thread while this one does `meanwhile`, which is given the
/// run's end to wait for; a failure of the run is raised here once both are done.
void RunBeside(TransferConnections& connections, const TransferOptions& options,
               const std::function<void(const RunEnd&)>& meanwhile) {
    std::promise<void> ended;
    const RunEnd end = ended.get_future().share();
    std::exception_ptr failure;
    std::thread run([&] {
        try {
            TransferAnalyses(connections, options);
        } catch (...) {
            failure = std::current_exception();
        }
        ended.set_value();
    });
    meanwhile(end);
    run.join();
    if (failure)
        std::rethrow_exception(failure);
}

/// Runs the transfer while the writer holds its transaction for `hold`, or less once the run
/// has ended (a run that gives up waiting need not be waited for), and then ends it.
void RunWhileTheWriterHolds(TransferConnections& connections, const TransferOptions& options,
                            ForeignWriter& writer, std::chrono::milliseconds hold, bool commit) {
    RunBeside(connections, options, [&](const RunEnd& runEnd) {
        runEnd.wait_for(hold);
        if (commit)
            writer.transaction.Commit();
        else
            writer.transaction.Rollback();
    });
}

/// A hold that outlasts a run's lock bound of a second on any machine: the run gives up
/// first, and the hold then ends with it.
constexpr std::chrono::milliseconds kPastAnyBound = 60s;

class ConcurrentWriterTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
            "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
            "insert into lab_issl_bol values (2, 1, 1, 2, '4,5');");
        Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');");
        Open();
        writer = std::make_unique<ForeignWriter>(dbs.patient);
        // Entered by hand on the ward, not committed yet: a result of the same card, type
        // and day as the laboratory's test.
        writer->Execute("insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
                        "values (10, 51, 62, '2005-03-05', '4,4')");
    }

    void RunWhileTheWriterHolds(std::chrono::milliseconds hold, bool commit) {
        ::RunWhileTheWriterHolds(connections, Period(), *writer, hold, commit);
    }

    std::unique_ptr<ForeignWriter> writer;
};

TEST_F(ConcurrentWriterTest, ACommittedForeignResultIsWaitedForAndCountsAsCopied) {
    connections.Settings.LockTimeout = 30;
    RunWhileTheWriterHolds(500ms, true);
    EXPECT_EQ(Results(), Rows{"10 51 62 2005-03-05 [4,4]"}) << "the test was not copied again";
}

TEST_F(ConcurrentWriterTest, AnUndoneForeignResultIsWaitedForAndTheTestIsCopied) {
    connections.Settings.LockTimeout = 30;
    RunWhileTheWriterHolds(500ms, false);
    EXPECT_EQ(Results(), (Rows{"10 51 61 2005-03-05 [135]", "10 51 62 2005-03-05 [4,5]"}));
}

TEST_F(ConcurrentWriterTest, AWaitPastTheBoundEndsTheRunNamingWhatItWaitedFor) {
    connections.Settings.LockTimeout = 1;
    try {
        RunWhileTheWriterHolds(kPastAnyBound, false);
        FAIL() << "the run read past an uncommitted result";
    } catch (const EIBInterBaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("Waited 1 s for another connection's uncommitted results of "
                               "card 10, type code 101, day 2005-03-05"),
                  std::string::npos)
            << message;
        EXPECT_TRUE(error.HasCode(isc_deadlock)) << message;
    }
    EXPECT_EQ(Results(), Rows{}) << "nothing copied, and no failed test to report";
    connections.CloseConnections();
}

// Another run (or a writer of the test-type dictionary) holding the reservation that each
// test's copy takes: this run waits for it, within its bound.
class ReservedDictionaryTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
            "insert into lab_issl_bol values (1, 1, 1, 1, '135');");
        Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');");
        Open();
        holder = std::make_unique<ForeignWriter>(
            dbs.patient, std::vector<std::string>{"read_committed", "rec_version", "nowait",
                                                  "lock_write=SP_LAB_ISSLED", "protected"});
    }
    std::unique_ptr<ForeignWriter> holder;
};

TEST_F(ReservedDictionaryTest, TheRunWaitsForTheReservationAndThenCopies) {
    connections.Settings.LockTimeout = 30;
    RunWhileTheWriterHolds(connections, Period(), *holder, 500ms, true);
    EXPECT_EQ(Results(), Rows{"10 51 61 2005-03-05 [135]"});
}

TEST_F(ReservedDictionaryTest, AReservationHeldPastTheBoundEndsTheRunSayingWhatItWaitedFor) {
    connections.Settings.LockTimeout = 1;
    std::vector<AnalysisFailure> failures;
    TransferOptions options = Period();
    options.OnTestFailed = [&](const AnalysisFailure& failure) { failures.push_back(failure); };
    try {
        RunWhileTheWriterHolds(connections, options, *holder, kPastAnyBound, true);
        FAIL() << "the run copied while the dictionary was reserved";
    } catch (const EIBInterBaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("Waited 1 s for the patient database's test-type dictionary "
                               "sp_lab_issled"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("card 10, type code 101, day 2005-03-05"), std::string::npos)
            << message;
        EXPECT_TRUE(error.HasCode(isc_lock_timeout)) << message;
    }
    EXPECT_TRUE(failures.empty()) << "no false per-test failure";
    EXPECT_EQ(Results(), Rows{});
    connections.CloseConnections();
}

// The reservation is kept over a few tests at a time, never for a whole run: a writer of
// the dictionary that asks for it while a long run goes on gets it within a moment.
TEST_F(TransferTest, AWriterOfTheDictionaryGetsTheReservationWhileALongRunGoesOn) {
    constexpr int kTests = 20;
    std::string lab, cards;
    for (int i = 1; i <= kTests; ++i) {
        const std::string n = std::to_string(i);
        lab += "insert into issled values (" + n + ", 1, 10" + n +
               ", '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
               "insert into lab_issl_bol values (" +
               n + ", " + n + ", 1, 1, '13" + n + "');";
        cards += "insert into karta values (10" + n + ", 'Иванов', 'Иван', 'Петрович');";
    }
    Lab(lab);
    Patient(cards);
    Open();
    connections.Settings.LockTimeout = 30;
    TransferOptions options = Period();
    // Each test takes a tenth of a second: the run lasts two seconds or more.
    std::atomic<int> testsBegun = 0;
    options.OnSourceRow = [&] {
        ++testsBegun;
        std::this_thread::sleep_for(100ms);
    };
    // The run keeps the reservation 250 ms and one test's copy: here two or three tests of a
    // tenth of a second, and the one under way. The bound counts those tests, not time, so a
    // loaded machine, which makes each test longer, only makes the count smaller; a clock
    // bound would also have to hold the writer's attach and a lock timeout that the lock
    // manager counts in whole seconds of the clock (one second of it may end at once).
    int begunAtRequest = -1, begunWhenGranted = -1;
    RunBeside(connections, options, [&](const RunEnd&) {
        try {
            ForeignWriter writer(dbs.patient); // attached before it asks
            writer.transaction.Commit();
            // Asks once the run is under way, holding the reservation.
            for (const auto giveUp = std::chrono::steady_clock::now() + 60s;
                 testsBegun < 3 && std::chrono::steady_clock::now() < giveUp;)
                std::this_thread::sleep_for(10ms);
            writer.transaction.Params = {
                "read_committed",           "rec_version", "wait", "lock_timeout=60",
                "lock_write=SP_LAB_ISSLED", "protected"};
            begunAtRequest = testsBegun;
            writer.transaction.StartTransaction();
            begunWhenGranted = testsBegun;
            writer.transaction.Commit();
        } catch (const EIBError& error) {
            ADD_FAILURE() << "the writer never got the reservation: " << error.what();
        }
    });
    ASSERT_LT(begunAtRequest, kTests - 5) << "the writer asked too late to show anything";
    EXPECT_LE(begunWhenGranted - begunAtRequest, 4)
        << "the writer waited from test " << begunAtRequest << " to test " << begunWhenGranted
        << " of " << kTests;
    EXPECT_EQ(Results().size(), static_cast<std::size_t>(kTests));
}

} // namespace
