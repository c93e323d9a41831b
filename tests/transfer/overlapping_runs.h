#pragma once
// Two DailyTransfer runs over one pair of databases, started a few milliseconds or a good
// part of a run apart, as a scheduled run and a manual one meet: the day's tests must each
// end up copied exactly once, and neither run may report a failure it did not have.

#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace overlap {

/// Each test of the day has this many indicator results (codes 201, 202, 203).
inline constexpr int kIndicators = 3;

/// The laboratory's tests of the server's current day: card 1000 + i, type code 101, three
/// results each. Expects the dictionaries of CreateTransferDatabases.
inline std::string LabTests(int tests) {
    std::string sql;
    for (int i = 1; i <= tests; ++i) {
        const std::string n = std::to_string(i);
        const std::string nom = std::to_string(1000 + i);
        sql += "insert into issled values (" + n + ", 1, " + nom +
               ", current_date, 'Иванов', 'Иван', 'Петрович');";
        for (int k = 1; k <= kIndicators; ++k)
            sql += "insert into lab_issl_bol values (" + std::to_string(i * 10 + k) + ", " + n +
                   ", 1, " + std::to_string(k) + ", '" + n + "." + std::to_string(k) + "');";
    }
    return sql;
}

/// The patients' cards for LabTests.
inline std::string Cards(int tests) {
    std::string sql;
    for (int i = 1; i <= tests; ++i)
        sql += "insert into karta values (" + std::to_string(1000 + i) +
               ", 'Иванов', 'Иван', 'Петрович');";
    return sql;
}

/// Index statistics as an installation has them: taken after the rows are in, so that the
/// server picks the indexes a live database would use (stale ones make a bigger trial scan).
inline void RecomputeIndexStatistics(const std::string& database,
                                     const testsupport::IsqlLogin& login = {}) {
    testsupport::ExecuteSql(database,
                            "set term ^;"
                            "execute block as declare n varchar(63); begin"
                            " for select rdb$index_name from rdb$indices"
                            " where coalesce(rdb$system_flag, 0) = 0 into :n do"
                            " execute statement 'set statistics index ' || trim(n);"
                            " end^"
                            "set term ;^",
                            login);
}

/// What the patient database holds after a pair of runs, counted per test.
struct Copies {
    int complete = 0;   ///< exactly the test's rows, once each
    int duplicated = 0; ///< some row of the test twice or more
    int partial = 0;    ///< some row of the test missing, none twice
};

inline Copies CountCopies(const std::string& patient, int tests,
                          const testsupport::IsqlLogin& login = {}) {
    Copies copies;
    int seen = 0;
    for (const auto& row : testsupport::QueryRows(patient,
                                                  "select nom, count(*), count(distinct n_prlab) "
                                                  "from lab_issl_bol group by nom",
                                                  login)) {
        ++seen;
        const int rows = std::stoi(row[1].value());
        const int distinct = std::stoi(row[2].value());
        if (rows > distinct)
            ++copies.duplicated;
        else if (distinct < kIndicators)
            ++copies.partial;
        else
            ++copies.complete;
    }
    copies.partial += tests - seen; // a test with no row at all
    return copies;
}

/// A size that a run by hand may raise through the environment, for a bigger trial.
inline int FromEnvironment(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::max(1, std::atoi(value)) : fallback;
}

/// Starts run() twice, the second start `offset` after the first, and waits for both.
inline std::vector<testsupport::ProcessResult>
RunPair(const std::function<testsupport::ProcessResult()>& run, std::chrono::milliseconds offset) {
    testsupport::ProcessResult first;
    std::thread firstRun([&] { first = run(); });
    std::this_thread::sleep_for(offset);
    testsupport::ProcessResult second = run();
    firstRun.join();
    return {first, second};
}

/// Pairs of runs at each offset, `rounds` times over: reset() empties the patient's
/// results before each pair; every run must exit 0 with nothing on standard error, and
/// every test must be copied exactly once. Prints the figures.
inline void ExpectEveryTestCopiedOnce(const std::function<testsupport::ProcessResult()>& run,
                                      const std::function<void()>& reset,
                                      const std::function<Copies()>& count, int tests,
                                      const std::vector<std::chrono::milliseconds>& offsets,
                                      int rounds, const char* where) {
    int pairs = 0;
    Copies total;
    for (int round = 0; round < rounds; ++round)
        for (const auto offset : offsets) {
            reset();
            const auto results = RunPair(run, offset);
            ++pairs;
            for (const auto& result : results) {
                EXPECT_EQ(result.exitStatus, 0) << "offset " << offset.count() << " ms\n"
                                                << result.err;
                EXPECT_EQ(result.err, "") << "offset " << offset.count() << " ms";
            }
            const Copies copies = count();
            EXPECT_EQ(copies.duplicated, 0) << "offset " << offset.count() << " ms";
            EXPECT_EQ(copies.partial, 0) << "offset " << offset.count() << " ms";
            total.complete += copies.complete;
            total.duplicated += copies.duplicated;
            total.partial += copies.partial;
        }
    std::printf("overlapping runs (%s): %d pairs of %d tests: %d copied once, %d duplicated, "
                "%d partial\n",
                where, pairs, tests, total.complete, total.duplicated, total.partial);
}

} // namespace overlap
