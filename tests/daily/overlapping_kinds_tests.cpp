// Runs of different kinds that meet: a run that looks back over the last days, a period copy
// of the same days and the nightly run of the day, over one pair of embedded databases. Each
// test of the days must be copied exactly once, and every run must complete.

#include "overlapping_runs.h"
#include "transfer_databases.h"

#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The spread of the tests, the LookBackDays setting (3 - 1 = 2) and the first day of the period
// all derive from this, so the look-back and the period cover the same days.
constexpr int kDays = 3; ///< the tests lie on today and the two days before

/// Test i on the day i % kDays days back; card 1000 + i, three results.
std::string LabTestsOverDays(int tests) {
    std::string sql;
    for (int i = 1; i <= tests; ++i) {
        const std::string n = std::to_string(i);
        // The remainder deals the tests out evenly: test 1 lies on yesterday, test 2 two days
        // back, test 3 on today.
        sql += "insert into issled values (" + n + ", 1, " + std::to_string(1000 + i) +
               ", current_date - " + std::to_string(i % kDays) + ", 'Иванов', 'Иван', 'Петрович');";
        // Result ids are i * 10 + k, so test 12's third result is 123 with the value '12.3'. They
        // stay unique up to ten indicators; an eleventh would take the id of the next test's
        // first.
        for (int k = 1; k <= overlap::kIndicators; ++k)
            sql += "insert into lab_issl_bol values (" + std::to_string(i * 10 + k) + ", " + n +
                   ", 1, " + std::to_string(k) + ", '" + n + "." + std::to_string(k) + "');";
    }
    return sql;
}

class OverlappingKinds : public testing::Test {
protected:
    void SetUp() override {
        testsupport::ExecuteSql(dbs.lab, LabTestsOverDays(tests));
        testsupport::ExecuteSql(dbs.patient, overlap::Cards(tests));
        // Comes after the inserts, because Firebird does not refresh index selectivity as rows are
        // added.
        overlap::RecomputeIndexStatistics(dbs.lab);
        overlap::RecomputeIndexStatistics(dbs.patient);
        // Two folders, each with its own program and Reg.INI over the same two databases, let runs
        // with different settings overlap.
        for (const char* name : {"lookback", "plain"}) {
            const std::string folder = dir.File(name);
            std::filesystem::create_directory(folder);
            WriteRegIni(folder, dbs.patient, dbs.lab);
            std::filesystem::copy_file(DAILY_TRANSFER_PATH, folder + "/DailyTransfer");
        }
        const std::string ini = dir.File("lookback/Reg.INI");
        testsupport::WriteFile(ini, testsupport::ReadFile(ini) +
                                        "LookBackDays=" + std::to_string(kDays - 1) + "\n");
        std::filesystem::create_directory(state);
        // Both days are asked of the database, whose current_date also dated the tests, so they do
        // not depend on how this process sees the date.
        first =
            testsupport::QueryRows(dbs.lab, "select current_date - " + std::to_string(kDays - 1) +
                                                " from rdb$database")[0][0]
                .value();
        today =
            testsupport::QueryRows(dbs.lab, "select current_date from rdb$database")[0][0].value();
    }

    testsupport::ProcessResult Run(const std::string& folder,
                                   const std::vector<std::string>& arguments,
                                   const testsupport::EnvironmentSettings& env = {}) const {
        std::vector<std::string> argv{dir.File(folder + "/DailyTransfer")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testsupport::RunProcess(argv, env, {"DISPLAY", "WAYLAND_DISPLAY", "STATE_DIRECTORY"},
                                       300s);
    }

    // Passes no arguments: the days come from LookBackDays in its folder's Reg.INI, while Period
    // names the same days on the command line.
    testsupport::ProcessResult LookBack() const { return Run("lookback", {}); }
    testsupport::ProcessResult Period() const {
        return Run("plain", {"--from", first, "--to", today});
    }
    testsupport::ProcessResult Nightly() const {
        // The last completed run was yesterday: the night covers today.
        testsupport::WriteFile(state + "/last-completed-day", first + "\n");
        return Run("plain", {"--state-directory", state});
    }

    /// Starts `one`, then `other` offset later; both must complete and every test of the
    /// days be copied once.
    void ExpectPairCopiesOnce(const std::function<testsupport::ProcessResult()>& one,
                              const std::function<testsupport::ProcessResult()>& other,
                              std::chrono::milliseconds offset, const char* what) {
        // Clears the results of the pair before, or the runs would find everything already copied
        // and have nothing to compete for.
        testsupport::ExecuteSql(dbs.patient, "delete from lab_issl_bol;");
        testsupport::ProcessResult firstResult;
        std::thread started([&] { firstResult = one(); });
        std::this_thread::sleep_for(offset);
        const testsupport::ProcessResult secondResult = other();
        // The thread writes firstResult, so it may be read only after this join.
        started.join();
        for (const testsupport::ProcessResult* result :
             std::initializer_list<const testsupport::ProcessResult*>{&firstResult,
                                                                      &secondResult}) {
            EXPECT_EQ(result->exitStatus, 0) << what << ", " << offset.count() << " ms\n"
                                             << result->err;
            // Asked for besides status 0: a run that completes but complains about the other one
            // fails too.
            EXPECT_EQ(result->err, "") << what << ", " << offset.count() << " ms";
        }
        // Both counts are needed: the first shows that no test was lost, the second that none came
        // twice.
        const overlap::Copies copies = overlap::CountCopies(dbs.patient, tests);
        EXPECT_EQ(copies.complete, tests) << what << ", " << offset.count() << " ms";
        EXPECT_EQ(copies.duplicated, 0) << what << ", " << offset.count() << " ms";
    }

    // With the default of 150 each of the three days holds 50 tests; the environment variable
    // changes the load.
    const int tests = overlap::FromEnvironment("LABTRANSFER_OVERLAP_TESTS", 150);
    testsupport::TempDir dir;
    // Must stay below dir, from which it is built. Members are destroyed in reverse order, so the
    // folder goes last.
    TransferDatabases dbs = CreateTransferDatabases(dir);
    std::string state = dir.File("state");
    std::string first, today;
};

TEST_F(OverlappingKinds, ALookBackRunBesideAPeriodCopyOrTheNightlyRunCopiesEachTestOnce) {
    // The lone run is timed to scale the offsets below, and it proves that the look-back works
    // before overlaps are judged.
    const auto start = std::chrono::steady_clock::now();
    const testsupport::ProcessResult alone = LookBack();
    const auto runTime = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    ASSERT_EQ(alone.exitStatus, 0) << alone.err;
    ASSERT_EQ(overlap::CountCopies(dbs.patient, tests).complete, tests)
        << "a look-back run alone copies the three days";

    // If the lone run took 400 ms, the second run starts after 0, 5, 100 and 200 ms: almost
    // together, then while the first is well under way.
    for (const auto offset : {0ms, 5ms, runTime / 4, runTime / 2}) {
        ExpectPairCopiesOnce([&] { return LookBack(); }, [&] { return Period(); }, offset,
                             "look-back, then period");
        ExpectPairCopiesOnce([&] { return Period(); }, [&] { return LookBack(); }, offset,
                             "period, then look-back");
        ExpectPairCopiesOnce([&] { return LookBack(); }, [&] { return Nightly(); }, offset,
                             "look-back, then nightly");
    }
}

} // namespace
