/*
 * Builds the isql scripts as text and computes in C++ the keys and texts that the SQL loops
 * produce. Each script keeps one order: change the terminator, fill the dictionaries, fill the
 * tables, then commit, refresh the index statistics and restore the terminator. The arithmetic
 * exists twice, in the SQL text and in the C++ functions here and in the header, so a change on
 * one side needs the same change on the other.
 */
#include "bench/bench_data.h"

#include <algorithm>

namespace bench {

namespace {

constexpr int kTypeCodeBase = 100;
constexpr int kIndicatorCodeBase = 5000;
constexpr int kPatientIndicatorKeyBase = 20000;

// Both scripts run in one EXECUTE BLOCK each: the loops stay inside the engine, so filling
// 10·N tests takes seconds instead of one isql round per row.
std::string Header() {
    // Statements now end with ^, so isql sends the semicolons inside a block to the engine instead
    // of cutting the block at the first one.
    return "SET TERM ^ ;\n";
}
// Index statistics as an installation has them (a restore recomputes them): the ones taken
// when the empty tables were indexed make the optimizer read lab_issl_bol in full for every
// indicator query, which turns the run quadratic in N.
std::string Footer() {
    // The rows are committed before the statistics are taken. These statements still end with ^,
    // because the terminator changes back only after the block.
    return "COMMIT^\n"
           "EXECUTE BLOCK AS DECLARE name VARCHAR(63); BEGIN\n"
           "  FOR SELECT TRIM(rdb$index_name) FROM rdb$indices\n"
           "      WHERE COALESCE(rdb$system_flag, 0) = 0 INTO :name DO\n"
           "    EXECUTE STATEMENT 'SET STATISTICS INDEX ' || :name;\n"
           "END^\n"
           "SET TERM ; ^\nCOMMIT;\n";
}

// Only the keys depend on patientKeys; the codes rise with i in both databases. Type 3 has code
// 103, laboratory key 3 and patient key 1000 + 20 + 1 - 3 = 1018, which must agree with
// PatientTypeKey.
std::string Dictionaries(const BenchShape& shape, bool patientKeys) {
    const std::string types = std::to_string(kTestTypes);
    const std::string indicators = std::to_string(IndicatorCount(shape));
    const std::string typeKey = patientKeys ? "1000 + " + types + " + 1 - :i" : ":i";
    const std::string indicatorKey =
        patientKeys ? std::to_string(kPatientIndicatorKeyBase) + " + " + indicators + " + 1 - :i"
                    : ":i";
    return "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN\n"
           "  WHILE (i <= " +
           types +
           ") DO BEGIN\n"
           "    INSERT INTO sp_lab_issled (n_lissl, cod, name) VALUES (" +
           typeKey + ", " + std::to_string(kTypeCodeBase) +
           " + :i, 'Test type ' || :i);\n"
           "    i = i + 1;\n"
           "  END\n"
           "  i = 1;\n"
           "  WHILE (i <= " +
           indicators +
           ") DO BEGIN\n"
           "    INSERT INTO sp_priz_lab_issl (n_prlab, cod, name) VALUES (" +
           indicatorKey + ", " + std::to_string(kIndicatorCodeBase) +
           " + :i, 'Indicator ' || :i);\n"
           "    i = i + 1;\n"
           "  END\n"
           "END^\n";
}

// The names a test and its card carry; initials are what the patient match compares.
constexpr const char* kNames = "'Fam' || :i, 'Name' || MOD(:i, 50), 'Otch' || MOD(:i, 7)";

} // namespace

// Never less than K, so the K consecutive values that IndicatorOfResult takes modulo this count
// cannot repeat within a test: K = 10 gives 200, K = 256 gives 256.
int IndicatorCount(const BenchShape& shape) {
    return std::max(200, shape.results);
}

// Each test starts 7 indicators after the one before and wraps round: with 200 indicators, test 2,
// result 3 gives 11, and test 30, result 0 gives 203 % 200 + 1 = 4.
int IndicatorOfResult(const BenchShape& shape, int test, int result) {
    return ((test - 1) * 7 + result) % IndicatorCount(shape) + 1;
}

int PatientIndicatorKey(const BenchShape& shape, int indicator) {
    return kPatientIndicatorKeyBase + IndicatorCount(shape) + 1 - indicator;
}

std::string ResultText(int test, int result) {
    std::string text = "R";
    text += std::to_string(test);
    text += '.';
    text += std::to_string(result);
    return text;
}

// The row key n_lbol runs on without gaps across tests: with K = 10, test 3 takes 21 to 30. The
// date multiplies before it divides, so the division truncates once: with 80 tests over 8 days,
// test 11 is 7 - 10 * 8 / 80 = 6 days back.
std::string LabFillScript(const BenchShape& shape) {
    const std::string n = std::to_string(shape.tests);
    const std::string k = std::to_string(shape.results);
    const std::string d = std::to_string(shape.days);
    return Header() + Dictionaries(shape, false) +
           "EXECUTE BLOCK AS\n"
           "  DECLARE i INTEGER = 1; DECLARE j INTEGER; DECLARE t INTEGER; DECLARE x INTEGER;\n"
           "  DECLARE back INTEGER;\n"
           "BEGIN\n"
           "  WHILE (i <= " +
           n +
           ") DO BEGIN\n"
           "    t = MOD(i - 1, " +
           std::to_string(kTestTypes) +
           ") + 1;\n"
           // Integer division: DaysBackOfTest.
           "    back = " +
           std::to_string(shape.days - 1) + " - CAST(i - 1 AS BIGINT) * " + d + " / " + n +
           ";\n"
           "    INSERT INTO issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)\n"
           "      VALUES (:i, :t, :i, CURRENT_DATE - :back, " +
           kNames +
           ");\n"
           "    j = 0;\n"
           "    WHILE (j < " +
           k +
           ") DO BEGIN\n"
           "      x = MOD((i - 1) * 7 + j, " +
           std::to_string(IndicatorCount(shape)) +
           ") + 1;\n"
           "      INSERT INTO lab_issl_bol (n_lbol, n_issled, n_lissl, n_prlab, result)\n"
           "        VALUES ((:i - 1) * " +
           k +
           " + :j + 1, :i, :t, :x, 'R' || :i || '.' || :j);\n"
           "      j = j + 1;\n"
           "    END\n"
           "    i = i + 1;\n"
           "  END\n"
           "END^\n" +
           Footer();
}

// Card i gets the same number and name expressions as laboratory test i, which is what pairs them.
// kNames refers to :i, so the block around it must declare that variable.
std::string PatientFillScript(const BenchShape& shape) {
    return Header() + Dictionaries(shape, true) +
           "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN\n"
           "  WHILE (i <= " +
           std::to_string(shape.tests) +
           ") DO BEGIN\n"
           "    INSERT INTO karta (nom, fam, Imja, Otch) VALUES (:i, " +
           kNames +
           ");\n"
           "    i = i + 1;\n"
           "  END\n"
           "END^\n" +
           Footer();
}

} // namespace bench
