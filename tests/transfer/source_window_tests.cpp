// The laboratory's list read ahead: a row that cannot be fetched ends the run in its turn,
// after every test before it has been examined and copied.

#include "ibx/errors.h"
#include "transfer_fixture.h"

#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

TEST_F(TransferTest, ARowOfTheListThatCannotBeFetchedEndsTheRunInItsTurn) {
    // A surname the connection's character set cannot carry fails the fetch of its row.
    Lab("alter table issled drop fam;"
        "alter table issled add fam varchar(40) character set utf8;");
    Lab("insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)"
        " values (1, 1, 10, '2005-03-03', 'Иванов', 'Иван', 'Петрович');"
        "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)"
        " values (2, 1, 20, '2005-03-04', 'Петров', 'Пётр', 'Ильич');"
        "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)"
        " values (3, 1, 30, '2005-03-05', _utf8 '漢', 'Олег', 'Ильич');"
        "insert into issled (n_issled, n_lissl, nom, dat_issled, fam, Imja, Otch)"
        " values (4, 1, 40, '2005-03-06', 'Сидоров', 'Олег', 'Ильич');"
        "insert into lab_issl_bol values (1, 1, 1, 1, '135');"
        "insert into lab_issl_bol values (2, 2, 1, 1, '140');"
        "insert into lab_issl_bol values (3, 3, 1, 1, '145');"
        "insert into lab_issl_bol values (4, 4, 1, 1, '150');");
    Patient("insert into karta values (10, 'Иванов', 'Иван', 'Петрович');"
            "insert into karta values (20, 'Петров', 'Пётр', 'Ильич');"
            "insert into karta values (30, 'Сидоров', 'Олег', 'Ильич');"
            "insert into karta values (40, 'Сидоров', 'Олег', 'Ильич');");
    Open();
    int rows = 0, exhausted = 0;
    TransferOptions options = Period(Day(2005, 3, 3), Day(2005, 3, 6));
    options.OnSourceRow = [&] { ++rows; };
    options.OnSourceExhausted = [&] { ++exhausted; };
    EXPECT_THROW(TransferAnalyses(connections, options), EIBInterBaseError);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(exhausted, 0);
    EXPECT_EQ(Results(), (Rows{"10 51 61 2005-03-03 [135]", "20 51 61 2005-03-04 [140]"}));
    connections.CloseConnections();
}

} // namespace
