// The transfer beside another connection of the patient database that holds an uncommitted
// result of the very test being copied: the run waits for it (within its bound) instead of
// reading past it, and never copies the test a second time.

#include "ibx/errors.h"
#include "transfer_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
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

/// Runs the transfer on another thread while this one does `meanwhile`; a failure of the
/// run is raised here once both are done. `runTime`, when given, gets how long the run took.
void RunBeside(TransferConnections& connections, const TransferOptions& options,
               const std::function<void()>& meanwhile,
               std::chrono::steady_clock::duration* runTime = nullptr) {
    std::exception_ptr failure;
    std::thread run([&] {
        const auto start = std::chrono::steady_clock::now();
        try {
            TransferAnalyses(connections, options);
        } catch (...) {
            failure = std::current_exception();
        }
        if (runTime != nullptr)
            *runTime = std::chrono::steady_clock::now() - start;
    });
    meanwhile();
    run.join();
    if (failure)
        std::rethrow_exception(failure);
}

/// Runs the transfer while this thread lets `hold` pass and then ends the writer's
/// transaction.
void RunWhileTheWriterHolds(TransferConnections& connections, const TransferOptions& options,
                            ForeignWriter& writer, std::chrono::milliseconds hold, bool commit,
                            std::chrono::steady_clock::duration* runTime = nullptr) {
    RunBeside(
        connections, options,
        [&] {
            std::this_thread::sleep_for(hold);
            if (commit)
                writer.transaction.Commit();
            else
                writer.transaction.Rollback();
        },
        runTime);
}

/// The seconds a "Waited 1.3 s (LockTimeout 1 s) for ..." message says were waited, or -1.
double WaitedSeconds(const std::string& message) {
    double seconds = -1;
    return std::sscanf(message.c_str(), "Waited %lf s ", &seconds) == 1 ? seconds : -1;
}

/// The bound of LockTimeout=1 is a real one: the wait lasted a second or more by this
/// side's clock, and the message says so; Firebird alone ends such a wait after 0.2 s to 1 s.
void ExpectAWaitOfASecondOrMore(const std::string& message,
                                std::chrono::steady_clock::duration runTime) {
    EXPECT_GE(WaitedSeconds(message), 1.0) << message;
    EXPECT_GE(runTime, 1s);
}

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

    void RunWhileTheWriterHolds(std::chrono::milliseconds hold, bool commit,
                                std::chrono::steady_clock::duration* runTime = nullptr) {
        ::RunWhileTheWriterHolds(connections, Period(), *writer, hold, commit, runTime);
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
    std::chrono::steady_clock::duration runTime{};
    try {
        RunWhileTheWriterHolds(4000ms, false, &runTime);
        FAIL() << "the run read past an uncommitted result";
    } catch (const EIBInterBaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(" s (LockTimeout 1 s) for another connection's uncommitted "
                               "results of card 10, type code 101, day 2005-03-05"),
                  std::string::npos)
            << message;
        ExpectAWaitOfASecondOrMore(message, runTime);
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
    std::chrono::steady_clock::duration runTime{};
    try {
        RunWhileTheWriterHolds(connections, options, *holder, 4000ms, true, &runTime);
        FAIL() << "the run copied while the dictionary was reserved";
    } catch (const EIBInterBaseError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(" s (LockTimeout 1 s) for the patient database's test-type "
                               "dictionary sp_lab_issled"),
                  std::string::npos)
            << message;
        ExpectAWaitOfASecondOrMore(message, runTime);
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
    options.OnSourceRow = [] { std::this_thread::sleep_for(100ms); };
    bool granted = false;
    RunBeside(connections, options, [&] {
        std::this_thread::sleep_for(400ms);
        try {
            ForeignWriter writer(dbs.patient,
                                 {"read_committed", "rec_version", "wait", "lock_timeout=1",
                                  "lock_write=SP_LAB_ISSLED", "protected"});
            granted = true;
            writer.transaction.Commit();
        } catch (const EIBError& error) {
            ADD_FAILURE() << "the run kept the reservation for more than a second: "
                          << error.what();
        }
    });
    EXPECT_TRUE(granted);
    EXPECT_EQ(Results().size(), static_cast<std::size_t>(kTests));
}

// A writer of the test-type dictionary that does not wait (NO WAIT) meets a lock conflict
// when it writes while a run holds the reservation, and never once no run is going on. The
// share of its commits refused during a run is printed for the README's figures.
class NoWaitWriterTest : public TransferTest, public ::testing::WithParamInterface<int> {};

TEST_P(NoWaitWriterTest, MeetsALockConflictOnlyWhileARunHoldsTheReservation) {
    const int indicators = GetParam();
    constexpr int kTests = 150;
    std::string dictionaries, lab, cards;
    for (int k = 1; k <= indicators; ++k) {
        const std::string code = std::to_string(300 + k);
        lab += "insert into sp_priz_lab_issl values (" + code + ", " + code + ", 'П" + code + "');";
        dictionaries += "insert into sp_priz_lab_issl values (" + std::to_string(400 + k) + ", " +
                        code + ", 'П" + code + "');";
    }
    for (int i = 1; i <= kTests; ++i) {
        const std::string n = std::to_string(i);
        lab += "insert into issled values (" + n + ", 1, " + std::to_string(1000 + i) +
               ", '2005-03-05', 'Иванов', 'Иван', 'Петрович');";
        for (int k = 1; k <= indicators; ++k)
            lab += "insert into lab_issl_bol values (" + std::to_string(i * 100 + k) + ", " + n +
                   ", 1, " + std::to_string(300 + k) + ", '" + n + "." + std::to_string(k) + "');";
        cards += "insert into karta values (" + std::to_string(1000 + i) +
                 ", 'Иванов', 'Иван', 'Петрович');";
    }
    Lab(lab);
    Patient(dictionaries + cards);
    Open();
    connections.Settings.LockTimeout = 30;

    ForeignWriter writer(dbs.patient, {"read_committed", "rec_version", "nowait"});
    writer.transaction.Commit();
    // One commit of the dictionary editor; whether it was refused.
    const auto refused = [&] {
        try {
            writer.transaction.StartTransaction();
            writer.Execute("update sp_lab_issled set name = name where n_lissl = 52");
            writer.transaction.Commit();
            return false;
        } catch (const EIBError& error) {
            EXPECT_TRUE(error.HasCode(isc_lock_conflict)) << error.what();
            if (writer.transaction.Active())
                writer.transaction.Rollback();
            return true;
        }
    };
    std::atomic<bool> over{false};
    TransferOptions options = Period();
    options.OnSourceExhausted = [&] { over = true; };
    int commits = 0, conflicts = 0;
    RunBeside(connections, options, [&] {
        while (!over) {
            ++commits;
            conflicts += refused() ? 1 : 0;
            std::this_thread::sleep_for(5ms);
        }
    });
    EXPECT_EQ(Results().size(), static_cast<std::size_t>(kTests * indicators));
    EXPECT_GT(commits, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(refused()) << "refused with no run going on";
    std::printf("a NO WAIT writer of sp_lab_issled during a run of %d tests of %d indicators: "
                "%d of %d commits refused (%.0f %%)\n",
                kTests, indicators, conflicts, commits,
                commits > 0 ? 100.0 * conflicts / commits : 0.0);
}

INSTANTIATE_TEST_SUITE_P(IndicatorsPerTest, NoWaitWriterTest, ::testing::Values(10, 20));

} // namespace
