// The patient match asked for several tests in one statement: every test gets its own
// answer across statement boundaries, and a failure that belongs to one test is still met
// at that test, after every test before it.

#include "ibx/errors.h"
#include "transfer/patient_match.h"
#include "transfer/read_ahead.h"
#include "transfer_fixture.h"

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

/// The list's test `i`: card 100 + i, one result "r<i>". Some tests have no card number
/// (they take no place among the tests asked about), some no card, some a card with another
/// surname or patronymic initial, so that a match given to the wrong test shows.
struct ListedCase {
    int i;
    bool noNumber() const { return i % 7 == 0; }
    bool noCard() const { return i % 3 == 0; }
    bool otherSurname() const { return i % 5 == 0; }
    bool otherPatronymic() const { return i % 4 == 0; }
    int nom() const { return noNumber() ? 0 : 100 + i; }
    bool copied(bool matchPatronymic) const {
        return !noNumber() && !noCard() && !otherSurname() &&
               !(matchPatronymic && otherPatronymic());
    }
};

TEST_F(TransferTest, EachTestGetsItsOwnMatchWhateverItsPlaceAmongTheTestsAskedTogether) {
    Open();
    for (const int tests :
         {1, static_cast<int>(kReadAhead), static_cast<int>(kReadAhead) + 1, 40}) {
        for (const bool matchPatronymic : {true, false}) {
            SCOPED_TRACE(std::to_string(tests) + " tests, patronymic " +
                         (matchPatronymic ? "matched" : "not matched"));
            Lab("delete from lab_issl_bol; delete from issled;");
            Patient("delete from lab_issl_bol; delete from karta;");
            std::string lab, patient;
            Rows expected;
            for (int i = 1; i <= tests; ++i) {
                const ListedCase t{i};
                const std::string n = std::to_string(i);
                lab += "insert into issled values (" + n + ", 1, " + std::to_string(t.nom()) +
                       ", '2005-03-05', 'Иванов', 'Иван', 'Петрович');"
                       "insert into lab_issl_bol values (" +
                       n + ", " + n + ", 1, 1, 'r" + n + "');";
                if (!t.noCard())
                    patient += "insert into karta values (" + std::to_string(100 + i) + ", '" +
                               (t.otherSurname() ? "Сидоров" : "Исаев") + "', 'Игорь', '" +
                               (t.otherPatronymic() ? "Ильич" : "Павлович") + "');";
                if (t.copied(matchPatronymic))
                    expected.push_back(std::to_string(100 + i) + " 51 61 2005-03-05 [r" + n + "]");
            }
            Lab(lab);
            if (!patient.empty())
                Patient(patient);
            TransferOptions options = Period();
            options.MatchPatronymic = matchPatronymic;
            const TransferSummary summary = TransferAnalyses(connections, options);
            EXPECT_EQ(Results(), expected);
            EXPECT_EQ(summary.AnalysesSeen, tests);
            EXPECT_EQ(summary.AnalysesCopied, static_cast<long>(expected.size()));
        }
    }
}

TEST_F(TransferTest, AMatchThatFailsEndsTheRunAtItsOwnTestAfterTheTestsBeforeIt) {
    // Card numbers the patient database cannot hold: a test whose number is out of range
    // fails its match, which ends the run.
    Patient("drop table karta;"
            "create table karta (nom smallint not null primary key, fam varchar(40),"
            " Imja varchar(30), Otch varchar(30));"
            "grant select on karta to role DOK;"
            "insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
            "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');"
            "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');");
    Lab("insert into issled values (1, 1, 10, '2005-03-03', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled values (2, 1, 20, '2005-03-04', 'Петров', 'Пётр', 'Ильич');"
        "insert into issled values (3, 1, 40000, '2005-03-05', 'Сидоров', 'Олег', 'Ильич');"
        "insert into issled values (4, 1, 30, '2005-03-06', 'Сидоров', 'Олег', 'Ильич');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 2, 1, 1, '140');"
        "insert into lab_issl_bol values (3, 3, 1, 1, '145');"
        "insert into lab_issl_bol values (4, 4, 1, 1, '150');");
    Open();
    int rows = 0;
    TransferOptions options = Period(Day(2005, 3, 3), Day(2005, 3, 6));
    options.OnSourceRow = [&] { ++rows; };
    EXPECT_THROW(TransferAnalyses(connections, options), EIBInterBaseError);
    EXPECT_EQ(rows, 3) << "the run ended at the test whose match failed";
    EXPECT_EQ(Results(), (Rows{"10 51 61 2005-03-03 [135]", "20 51 61 2005-03-04 [140]"}));
    connections.CloseConnections();
}

} // namespace
