#pragma once
// The benchmark's data: a laboratory and a patient database of N tests with K indicator
// results each, all dated the server's day, or spread evenly over several days that end with
// the server's day (a run that looks back over days already copied, a period of a year). The
// dictionaries share their codes and differ in their keys, so every copied row goes through both
// look-ups as in an installation. The same formulas drive the isql scripts that fill the databases
// and the floor's inserts.

#include <string>

namespace bench {

/// The size of one data set.
struct BenchShape {
    int tests = 2000; ///< N: laboratory tests in all, one card each
    int results = 10; ///< K: indicator results per test
    /// D: the days the tests are spread over, the server's day and the D - 1 before it, in
    /// order: the earliest day holds the first tests, the server's day the last.
    int days = 1;
};

inline constexpr int kTestTypes = 20;

/// The tests of each day, for data sets whose days hold as many tests each.
inline int TestsPerDay(const BenchShape& shape) {
    return shape.tests / shape.days;
}
/// How many days before the server's day test i (1..N) is dated: 0 for the last N/D.
inline int DaysBackOfTest(const BenchShape& shape, int test) {
    return shape.days - 1 -
           static_cast<int>(static_cast<long long>(test - 1) * shape.days / shape.tests);
}

/// Indicators in each dictionary: enough for K distinct ones per test.
int IndicatorCount(const BenchShape& shape);

/// The test type (1..kTestTypes) of test i (1..N); the laboratory key is the type itself.
inline int TypeOfTest(int test) {
    return (test - 1) % kTestTypes + 1;
}
/// The patient database's key for a test type: reversed, so it never equals the lab's key.
inline int PatientTypeKey(int type) {
    return 1000 + kTestTypes + 1 - type;
}
/// The indicator (1..IndicatorCount) of result j (0..K-1) of test i.
int IndicatorOfResult(const BenchShape& shape, int test, int result);
/// The patient database's key for an indicator, likewise reversed.
int PatientIndicatorKey(const BenchShape& shape, int indicator);
/// The result text of result j of test i, as the fill script writes it.
std::string ResultText(int test, int result);

/// isql script that fills a laboratory database made from sql/lab.sql.
std::string LabFillScript(const BenchShape& shape);
/// isql script that fills a patient database made from sql/patient.sql: cards and
/// dictionaries, no results.
std::string PatientFillScript(const BenchShape& shape);

} // namespace bench
