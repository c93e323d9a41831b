// Statements: cursors, at-end semantics, column values and parameters, against a real
// embedded database.

#include "ibx/client.h"
#include "ibx/errors.h"
#include "layer_fixture.h"
#include "platform/win1251.h"
#include "win1251_text.h"

namespace {

using testsupport::QueryRows;

constexpr const char* kSchema =
    "create table items (id integer, code char(6), note varchar(30), taken date);\n"
    "insert into items values (1, 'AB', 'first', '2005-03-05');\n"
    "insert into items values (2, null, null, null);\n"
    "insert into items values (3, '', '', '2005-03-07');\n"
    "create table copies (id integer, note varchar(30), taken date);\n";

class StatementTest : public LayerTest {
protected:
    void SetUp() override {
        path = MakeDatabase("items.fdb", kSchema);
        Configure(database, path);
        transaction.SetDefaultDatabase(&database);
        transaction.Params = {"read_committed", "rec_version", "nowait"};
        Bind(sql, database, transaction);
        database.Open();
        transaction.StartTransaction();
    }

    void Run(const std::string& text) {
        sql.Close();
        sql.SetSQL(text);
        sql.ExecQuery();
    }

    std::string path;
    TIBDatabase database;
    TIBTransaction transaction;
    TIBSQL sql;
};

TEST_F(StatementTest, ASelectStandsOnItsFirstRowAndEndsAfterItsLast) {
    Run("select id from items order by id");
    EXPECT_FALSE(sql.Eof());
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 1);
    sql.Next();
    sql.Next();
    EXPECT_EQ(sql.FieldByName("ID").AsInteger(), 3) << "names match without regard to case";
    EXPECT_FALSE(sql.Eof());
    sql.Next();
    EXPECT_TRUE(sql.Eof());
    EXPECT_EQ(sql.FieldByName("Id").AsInteger(), 3) << "values keep the last row";
    sql.Next(); // past the end: nothing happens
    EXPECT_TRUE(sql.Eof());

    Run("select id from items where id > 99");
    EXPECT_TRUE(sql.Eof()) << "no row at all";
    EXPECT_EQ(sql.FieldByName("id").AsString(), "") << "no row delivered since prepared";

    sql.Close();
    sql.Close(); // closing a closed statement does nothing
    EXPECT_TRUE(sql.Eof());
}

TEST_F(StatementTest, ColumnValuesReadAsIntegerTextAndDate) {
    Run("select id, code, note, taken, id * 10 as tens from items order by id");
    EXPECT_EQ(sql.FieldByName("code").AsString(), "AB    ") << "CHAR keeps its trailing blanks";
    EXPECT_EQ(sql.FieldByName("note").AsString(), "first");
    EXPECT_EQ(sql.FieldByName("tens").AsString(), "10") << "an integer reads its digits";
    EXPECT_EQ(sql.FieldByName("taken").AsDate().Ymd(),
              std::chrono::year_month_day(std::chrono::year(2005) / 3 / 5));
    sql.Next();
    EXPECT_TRUE(sql.FieldByName("note").IsNull());
    EXPECT_EQ(sql.FieldByName("note").AsString(), "") << "NULL reads the empty text";
    EXPECT_EQ(sql.FieldByName("code").AsInteger(), 0) << "NULL reads 0";
    sql.Next();
    EXPECT_FALSE(sql.FieldByName("note").IsNull());
    EXPECT_EQ(sql.FieldByName("note").AsString(), "");
    EXPECT_EQ(sql.FieldByName("code").AsString(), "      ") << "an empty CHAR is all blanks";
}

TEST_F(StatementTest, AnUnknownColumnAndAFailedPreparationAreReported) {
    Run("select id from items");
    EXPECT_THROW(sql.FieldByName("nothing"), EIBClientError);

    sql.Close();
    sql.SetSQL("select no_such_column from items");
    EXPECT_THROW(sql.ExecQuery(), EIBInterBaseError);
    EXPECT_EQ(sql.FieldCount(), 0) << "a statement whose preparation failed has no columns";
    EXPECT_THROW(sql.FieldByName("no_such_column"), EIBClientError);
    EXPECT_TRUE(sql.Eof());
}

TEST_F(StatementTest, AFailedFetchClosesTheCursorAndKeepsTheLastRow) {
    Run("select id, 10 / (2 - id) as q from items order by id");
    EXPECT_EQ(sql.FieldByName("q").AsInteger(), 10);
    EXPECT_THROW(sql.Next(), EIBInterBaseError) << "division by zero on the second row";
    EXPECT_FALSE(sql.Open());
    EXPECT_TRUE(sql.Eof());
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 1);
    EXPECT_NO_THROW(sql.Close());
}

TEST_F(StatementTest, AnInsertReadsAsAtEndAndParametersTravelUnchanged) {
    // Apostrophes and Cyrillic letters go as parameters, never into the text.
    const std::string note = ToWin1251("О'Брайен — Ёлкин №1");
    Run("select taken from items where id = 1");
    const TIBDate day = sql.FieldByName("taken").AsDate();
    sql.Close();
    sql.SetSQL("insert into copies (id, note, taken) values (:id, :note, :taken)");
    sql.ParamByName("id").SetInteger(7);
    sql.ParamByName("NOTE").SetString(note);
    sql.ParamByName("taken").SetDate(day);
    sql.ExecQuery();
    EXPECT_TRUE(sql.Eof());
    EXPECT_FALSE(sql.Open());
    sql.SetSQL("insert into copies (id, note, taken) values (:id, :note, :taken)");
    sql.ParamByName("id").SetInteger(8);
    sql.ParamByName("note").SetNull();
    sql.ParamByName("taken").SetNull();
    sql.ExecQuery();
    transaction.Commit();

    const auto rows = QueryRows(path, "select id, note, taken from copies order by id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "О'Брайен — Ёлкин №1");
    EXPECT_EQ(rows[0][2], "2005-03-05");
    EXPECT_EQ(rows[1][1], std::nullopt);
    EXPECT_EQ(rows[1][2], std::nullopt);
}

TEST_F(StatementTest, ANameUsedTwiceAndTextThatLooksLikeAParameter) {
    Run("select id, ':not_a_parameter' as literal from items where id = :n or id = :n + 1 "
        "order by id");
    sql.Close();
    sql.SetSQL("select id, ':not_a_parameter' as literal from items where id = :n or id = :n + 1 "
               "order by id");
    sql.ParamByName("n").SetInteger(2);
    sql.ExecQuery();
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 2);
    EXPECT_EQ(sql.FieldByName("literal").AsString(), ":not_a_parameter");
    sql.Next();
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 3);
    EXPECT_THROW(sql.ParamByName("missing"), EIBClientError);
}

TEST_F(StatementTest, AlternatingTextsArePreparedOncePerConnection) {
    const unsigned long before = sql.PrepareCount();
    for (int round = 0; round < 5; ++round) {
        Run("select id from items where id = 1");
        EXPECT_EQ(sql.FieldByName("id").AsInteger(), 1);
        sql.Close();
        sql.SetSQL("select note from items where id = :id");
        sql.ParamByName("id").SetInteger(1);
        // A text taken from the prepared ones starts without a row, as if prepared anew.
        EXPECT_EQ(sql.FieldByName("note").AsString(), "");
        sql.ExecQuery();
        EXPECT_EQ(sql.FieldByName("note").AsString(), "first");
        EXPECT_THROW(sql.FieldByName("id"), EIBClientError) << "columns follow the current text";
    }
    EXPECT_EQ(sql.PrepareCount() - before, 2u);

    // Closing the connection frees them; the next use prepares again.
    database.Close();
    database.Open();
    transaction.StartTransaction();
    Run("select id from items where id = 1");
    EXPECT_EQ(sql.PrepareCount() - before, 3u);
}

TEST_F(StatementTest, AStatementNeedsAnOpenConnectionAndAnActiveTransaction) {
    transaction.Commit();
    sql.SetSQL("select id from items");
    EXPECT_THROW(sql.ExecQuery(), EIBClientError);
    database.Close();
    EXPECT_THROW(sql.ExecQuery(), EIBClientError);
}

} // namespace
