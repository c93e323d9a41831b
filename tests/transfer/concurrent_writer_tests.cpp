// The transfer beside another connection of the patient database that holds an uncommitted
// result of the very test being copied: the run waits for it (within its bound) instead of
// reading past it, and never copies the test a second time.

#include "ibx/errors.h"
#include "transfer_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <utility>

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
/// run's end to wait for; a failure of the run is raised here once both are done. `runTime`,
/// when given, gets how long the run took.
void RunBeside(TransferConnections& connections, const TransferOptions& options,
               const std::function<void(const RunEnd&)>& meanwhile,
               std::chrono::steady_clock::duration* runTime = nullptr) {
    std::promise<void> ended;
    const RunEnd end = ended.get_future().share();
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
                            ForeignWriter& writer, std::chrono::milliseconds hold, bool commit,
                            std::chrono::steady_clock::duration* runTime = nullptr) {
    RunBeside(
        connections, options,
        [&](const RunEnd& runEnd) {
            runEnd.wait_for(hold);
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

/// Tests 1 to `count` of type code 101, test n of card `cardPrefix` followed by n on the day
/// `day(n)` (YYYY-MM-DD), each with one result, and their cards: the laboratory's rows, then
/// the patient database's.
std::pair<std::string, std::string>
TestsOfOneResult(int count, const std::string& cardPrefix,
                 const std::function<std::string(const std::string&)>& day) {
    std::string lab, cards;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        lab += "insert into issled values (" + n + ", 1, " + cardPrefix + n + ", '" + day(n) +
               "', 'Иванов', 'Иван', 'Петрович');"
               "insert into lab_issl_bol values (" +
               n + ", " + n + ", 1, 1, '13" + n + "');";
        cards += "insert into karta values (" + cardPrefix + n + ", 'Иванов', 'Иван', 'Петрович');";
    }
    return {lab, cards};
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

/// How a run that waited past LockTimeout=1 for another connection's uncommitted results
/// ended: its message, and how long it took.
struct StoppedRun {
    std::string message;
    std::chrono::steady_clock::duration runTime{};
};

/// Runs `run` (handed where to put its run time), which must end with the error of a wait
/// past the bound for the uncommitted results of `test` ("card 10, type code 101, day
/// 2005-03-05"), a real wait of a second or more.
StoppedRun StoppedWaitingFor(const std::function<void(std::chrono::steady_clock::duration*)>& run,
                             const std::string& test) {
    StoppedRun stopped;
    try {
        run(&stopped.runTime);
        ADD_FAILURE() << "the run read past an uncommitted result";
    } catch (const EIBInterBaseError& error) {
        stopped.message = error.what();
        EXPECT_NE(stopped.message.find(" s (LockTimeout 1 s) for another connection's "
                                       "uncommitted results of " +
                                       test),
                  std::string::npos)
            << stopped.message;
        ExpectAWaitOfASecondOrMore(stopped.message, stopped.runTime);
        EXPECT_TRUE(error.HasCode(isc_deadlock)) << stopped.message;
    }
    return stopped;
}

TEST_F(ConcurrentWriterTest, AWaitPastTheBoundEndsTheRunNamingWhatItWaitedFor) {
    connections.Settings.LockTimeout = 1;
    StoppedWaitingFor(
        [&](std::chrono::steady_clock::duration* runTime) {
            RunWhileTheWriterHolds(kPastAnyBound, false, runTime);
        },
        "card 10, type code 101, day 2005-03-05");
    EXPECT_EQ(Results(), Rows{}) << "nothing copied, and no failed test to report";
    connections.CloseConnections();
}

// The uncommitted result belongs to the last of eight tests, one a day: the tests before it
// are examined while it is held, and the run reads ahead over it from the first test on.
// However many statements of the run cover the held test, the run waits for it once.
class HeldLastTestTest : public TransferTest {
protected:
    static constexpr int kTests = 8;

    void SetUp() override {
        TransferTest::SetUp();
        const auto [lab, cards] =
            TestsOfOneResult(kTests, "100", [](const std::string& n) { return "2005-03-0" + n; });
        Lab(lab);
        Patient(cards);
        Open();
        connections.Settings.LockTimeout = 1;
        writer = std::make_unique<ForeignWriter>(dbs.patient);
        writer->Execute("insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
                        "values (1008, 51, 62, '2005-03-08', '4,4')");
    }

    TransferOptions EightDays() { return Period(Day(2005, 3, 1), Day(2005, 3, 8)); }

    std::unique_ptr<ForeignWriter> writer;
};

TEST_F(HeldLastTestTest, TheWaitForOneHeldTestIsBoundedOnceByLockTimeout) {
    const StoppedRun stopped = StoppedWaitingFor(
        [&](std::chrono::steady_clock::duration* runTime) {
            RunWhileTheWriterHolds(connections, EightDays(), *writer, kPastAnyBound, false,
                                   runTime);
        },
        "card 1008, type code 101, day 2005-03-08");
    // The bound, Firebird's tick of a second beyond it (analysis_guard.h), and half a second
    // for a loaded machine (2.7 s seen at a load of 10 on 8 cores); a wait repeated per
    // statement covering the test lasts a second or more each time (17 s for this test).
    EXPECT_LE(WaitedSeconds(stopped.message), 3.0) << stopped.message;
    EXPECT_LT(stopped.runTime, 3500ms) << stopped.message;
    EXPECT_EQ(Results().size(), static_cast<std::size_t>(kTests - 1))
        << "every test before the held one is copied";
    connections.CloseConnections();
}

TEST_F(HeldLastTestTest, AHolderLettingGoWithinTheBoundGetsTheTestCopied) {
    RunWhileTheWriterHolds(connections, EightDays(), *writer, 500ms, false);
    EXPECT_EQ(Results().size(), static_cast<std::size_t>(kTests));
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
        RunWhileTheWriterHolds(connections, options, *holder, kPastAnyBound, true, &runTime);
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

// A failed test's report may wait for a person (the window's box): the reservation is let go
// before it, so that another run or a writer of the dictionary is not held up meanwhile.
TEST_F(TransferTest, AFailedTestLetsTheReservationGoBeforeItIsReported) {
    Lab("insert into issled values (1, 1, 10, '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
        "insert into lab_issl_bol values (1, 1, 1, 1, 'FAIL');");
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
            "alter table lab_issl_bol add constraint no_fail check (result <> 'FAIL');");
    Open();
    ForeignWriter other(dbs.patient);
    other.transaction.Commit();
    other.transaction.Params = {"read_committed", "rec_version", "nowait",
                                "lock_write=SP_LAB_ISSLED", "protected"};
    TransferOptions options = Period();
    int failures = 0;
    options.OnTestFailed = [&](const AnalysisFailure&) {
        ++failures;
        try {
            other.transaction.StartTransaction();
            other.transaction.Commit();
        } catch (const EIBError& error) {
            ADD_FAILURE() << "the reservation was still held: " << error.what();
        }
    };
    TransferAnalyses(connections, options);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(Results(), Rows{});
}

// The reservation is kept over a few tests at a time, never for a whole run: a writer of
// the dictionary that asks for it while a long run goes on gets it within a moment.
TEST_F(TransferTest, AWriterOfTheDictionaryGetsTheReservationWhileALongRunGoesOn) {
    constexpr int kTests = 20;
    const auto [lab, cards] =
        TestsOfOneResult(kTests, "10", [](const std::string&) { return "2005-03-05"; });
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

// A writer of the test-type dictionary that does not wait (NO WAIT) meets a lock conflict
// when it writes while a run holds the reservation, and never once no run is going on. The
// share of its commits refused during a run is printed for docs/how-a-run-flows.md.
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
    RunBeside(connections, options, [&](const RunEnd&) {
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
