// Statements: cursors, at-end semantics, column values and parameters, against a real
// embedded database.

#include "ibx/client.h"
#include "ibx/errors.h"
#include "layer_fixture.h"
#include "platform/win1251.h"
#include "win1251_text.h"

#include <cstdint>
#include <optional>

namespace {

using testsupport::QueryRows;

// Row 1 has a value in each column, row 2 is NULL apart from its id, and row 3 has empty texts, so
// that NULL and empty can be told apart. The tests count on the ids being 1 to 3. `copies` starts
// empty and takes what the tests insert.
constexpr const char* kSchema =
    "create table items (id integer, code char(6), note varchar(30), taken date);\n"
    "insert into items values (1, 'AB', 'first', '2005-03-05');\n"
    "insert into items values (2, null, null, null);\n"
    "insert into items values (3, '', '', '2005-03-07');\n"
    "create table copies (id integer, note varchar(30), taken date);\n";

// Gives each test its own database file, an open connection and an active transaction, with `sql`
// bound to both. The members are destroyed in reverse order: the statement goes before the
// transaction and the connection it points to, and the base class's temporary folder goes last,
// after the connection to the file in it.
class StatementTest : public LayerTest {
protected:
    void SetUp() override {
        path = MakeDatabase("items.fdb", kSchema);
        Configure(database, path);
        transaction.SetDefaultDatabase(&database);
        // With `nowait` a lock conflict fails at once instead of holding up the test.
        transaction.Params = {"read_committed", "rec_version", "nowait"};
        Bind(sql, database, transaction);
        database.Open();
        transaction.StartTransaction();
    }

    // Closes whatever the last text left open before it sets the new one. It gives parameters no
    // values, so a test that needs them sets them itself and calls ExecQuery.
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

// Execution already fetches the first row, so a loop over a result reads first and calls Next
// afterwards. With three rows, two steps reach id 3 with Eof still false; only the third step,
// which finds nothing, sets it.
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
    // The statement run before ended on id 3; a new text must not show that value as its own.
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
    // On row 2 the text of `note` is empty because it is NULL, on row 3 because it is an empty
    // string. AsString gives the same for both, so only IsNull tells them apart.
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
    // SetSQL stands outside the expectation: a faulty text is accepted here and refused only when
    // it is executed.
    sql.SetSQL("select no_such_column from items");
    EXPECT_THROW(sql.ExecQuery(), EIBInterBaseError);
    EXPECT_EQ(sql.FieldCount(), 0) << "a statement whose preparation failed has no columns";
    EXPECT_THROW(sql.FieldByName("no_such_column"), EIBClientError);
    EXPECT_TRUE(sql.Eof());
}

TEST_F(StatementTest, AFailedFetchClosesTheCursorAndKeepsTheLastRow) {
    // The divisor is 2 - id: row 1 gives 10 / 1 = 10, and row 2 divides by zero. The error
    // therefore comes from Next, after a row has been delivered, and not from the execution.
    Run("select id, 10 / (2 - id) as q from items order by id");
    EXPECT_EQ(sql.FieldByName("q").AsInteger(), 10);
    EXPECT_THROW(sql.Next(), EIBInterBaseError) << "division by zero on the second row";
    EXPECT_FALSE(sql.Open());
    EXPECT_TRUE(sql.Eof());
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 1);
    // The failed fetch has already closed the cursor, and a caller that cleans up with Close must
    // not get a second error from it.
    EXPECT_NO_THROW(sql.Close());
}

TEST_F(StatementTest, AnInsertReadsAsAtEndAndParametersTravelUnchanged) {
    // Apostrophes and Cyrillic letters go as parameters, never into the text.
    const std::string note = ToWin1251("О'Брайен — Ёлкин №1");
    // The date to insert is read from a column, so SetDate is tested with exactly what AsDate
    // gives.
    Run("select taken from items where id = 1");
    const TIBDate day = sql.FieldByName("taken").AsDate();
    sql.Close();
    sql.SetSQL("insert into copies (id, note, taken) values (:id, :note, :taken)");
    sql.ParamByName("id").SetInteger(7);
    sql.ParamByName("NOTE").SetString(note);
    sql.ParamByName("taken").SetDate(day);
    sql.ExecQuery();
    EXPECT_TRUE(sql.Eof());
    // An insert without RETURNING leaves nothing open, so the next text can be set without a
    // Close.
    EXPECT_FALSE(sql.Open());
    sql.SetSQL("insert into copies (id, note, taken) values (:id, :note, :taken)");
    sql.ParamByName("id").SetInteger(8);
    // A parameter set to NULL must replace the value the same text was given in the execution
    // before.
    sql.ParamByName("note").SetNull();
    sql.ParamByName("taken").SetNull();
    sql.ExecQuery();
    // QueryRows gets the path of the file and not this transaction, so the rows have to be
    // committed before it can see them.
    transaction.Commit();

    const auto rows = QueryRows(path, "select id, note, taken from copies order by id");
    ASSERT_EQ(rows.size(), 2u);
    // The text went in as Windows-1251 and is compared with the literal as it was before
    // ToWin1251, so a letter lost on the way in would show.
    EXPECT_EQ(rows[0][1], "О'Брайен — Ёлкин №1");
    EXPECT_EQ(rows[0][2], "2005-03-05");
    EXPECT_EQ(rows[1][1], std::nullopt);
    EXPECT_EQ(rows[1][2], std::nullopt);
}

TEST_F(StatementTest, ANameUsedTwiceAndTextThatLooksLikeAParameter) {
    // This run leaves `:n` without a value, and its result is not looked at; the values follow
    // when the same text is set again.
    Run("select id, ':not_a_parameter' as literal from items where id = :n or id = :n + 1 "
        "order by id");
    sql.Close();
    sql.SetSQL("select id, ':not_a_parameter' as literal from items where id = :n or id = :n + 1 "
               "order by id");
    // One call fills both places, so the condition reads id = 2 or id = 2 + 1, and rows 2 and 3
    // come back.
    sql.ParamByName("n").SetInteger(2);
    sql.ExecQuery();
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 2);
    EXPECT_EQ(sql.FieldByName("literal").AsString(), ":not_a_parameter");
    sql.Next();
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 3);
    EXPECT_THROW(sql.ParamByName("missing"), EIBClientError);
    // By place: the second place repeats the first one's name and so takes its value.
    sql.Close();
    // With 1 in both places the condition reads id = 1 or id = 1 + 1. Had the second place kept
    // the 2 from before, the second row would be id 3 and not id 2.
    sql.Param(0).SetInteger(1);
    sql.ExecQuery();
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 1);
    sql.Next();
    EXPECT_EQ(sql.FieldByName("id").AsInteger(), 2);
    // The statement has two places, 0 and 1, so index 2 is the first one out of range.
    EXPECT_THROW(sql.Param(2), EIBClientError);
}

TEST_F(StatementTest, ASingleRowSelectStandsOnItsRowOrAtEndAndRefusesASecondRow) {
    // On this embedded connection the row is read through a cursor; what a caller sees is
    // what the server's singleton select gives.
    const auto single = [this](int id) {
        sql.Close();
        sql.SetSQL("select note from items where id = :id");
        sql.ParamByName("id").SetInteger(id);
        sql.ExecSingleRow();
    };
    single(1);
    ASSERT_FALSE(sql.Eof());
    EXPECT_EQ(sql.FieldByName("note").AsString(), "first");
    sql.Next();
    EXPECT_TRUE(sql.Eof());
    EXPECT_EQ(sql.FieldByName("note").AsString(), "first") << "the row stays readable";
    // No row is no error for ExecSingleRow: the statement is at its end and not open, and it is
    // left to the caller to look at Eof.
    single(99);
    EXPECT_TRUE(sql.Eof());
    EXPECT_FALSE(sql.Open());
    sql.Close();
    // Rows 1 and 2 match. The second one must raise the server's own error, code and text
    // included, although the rows come through a cursor.
    sql.SetSQL("select id from items where id < 3");
    try {
        sql.ExecSingleRow();
        // FAIL returns from the test and throws nothing, so the handler below cannot take it for
        // the expected error.
        FAIL() << "two rows taken as one";
    } catch (const EIBInterBaseError& error) {
        EXPECT_EQ(error.SQLCode(), -811);
        EXPECT_NE(std::string(error.what()).find("multiple rows in singleton select"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(sql.Open());
    // Row 3 holds an empty note, so a "first" left over from the earlier call would be noticed.
    single(3); // the statement object is usable afterwards
    EXPECT_EQ(sql.FieldByName("note").AsString(), "");
}

TEST_F(StatementTest, AlternatingTextsArePreparedOncePerConnection) {
    // The count keeps running over the statement's life, so the test compares differences and not
    // the number itself.
    const unsigned long before = sql.PrepareCount();
    for (int round = 0; round < 5; ++round) {
        Run("select id from items where id = 1");
        EXPECT_EQ(sql.FieldByName("id").AsInteger(), 1);
        sql.Close();
        sql.SetSQL("select note from items where id = :id");
        // Parameters and columns can be reached before ExecQuery, so the text is already prepared
        // by the time they are asked for.
        sql.ParamByName("id").SetInteger(1);
        // A text taken from the prepared ones starts without a row, as if prepared anew.
        EXPECT_EQ(sql.FieldByName("note").AsString(), "");
        sql.ExecQuery();
        EXPECT_EQ(sql.FieldByName("note").AsString(), "first");
        EXPECT_THROW(sql.FieldByName("id"), EIBClientError) << "columns follow the current text";
    }
    // Five rounds run two texts each, ten executions in all, yet each text is prepared once.
    EXPECT_EQ(sql.PrepareCount() - before, 2u);

    // Closing the connection frees them; the next use prepares again.
    database.Close();
    database.Open();
    // The transaction does not come back with the connection; without a new one the next execution
    // would be refused.
    transaction.StartTransaction();
    Run("select id from items where id = 1");
    // The text was among the prepared ones before the close, so the third preparation shows that
    // none was carried over to the new connection.
    EXPECT_EQ(sql.PrepareCount() - before, 3u);
}

TEST_F(StatementTest, AStatementNeedsAnOpenConnectionAndAnActiveTransaction) {
    // The connection is still open at the first refusal, so that one is due to the missing
    // transaction alone. Both refusals are client errors, not errors of the engine.
    transaction.Commit();
    sql.SetSQL("select id from items");
    EXPECT_THROW(sql.ExecQuery(), EIBClientError);
    database.Close();
    EXPECT_THROW(sql.ExecQuery(), EIBClientError);
}

} // namespace

namespace {

/// One column value as every reader sees it; a reader that must refuse has no expectation.
struct ColumnCase {
    // Goes as it is into a select from rdb$database, a system table of one row, so each expression
    // gives exactly one value.
    const char* expression;
    const char* text;                 ///< AsString, or nullptr when it must raise
    // No value here means that the reader must raise, which differs from an expected 0.
    std::optional<long long> integer; ///< AsInt64, or nothing when it must raise
    bool null = false;
};

// Scaled numbers lose their fraction when read as integers, so -12.3 gives -12 and -0.5 gives 0.
// Floating ones round, with halves away from zero: 1.5 gives 2 and -2.5 gives -3. Text is read as
// a number with blanks around it ignored; blanks alone give 0, and a text that is no integer, such
// as "4,5", is refused. The lowest 64-bit values, scaled and unscaled, are there because their
// sign cannot be dropped within 64 bits.
const ColumnCase kColumns[] = {
    {"cast(123.45 as numeric(9,2))", "123.45", 123},
    {"cast(-1234.5678 as numeric(18,4))", "-1234.5678", -1234},
    {"cast(-12.3 as numeric(4,1))", "-12.3", -12}, // SMALLINT storage
    {"cast(-12.3 as decimal(4,1))", "-12.3", -12}, // INTEGER storage
    {"cast(0.005 as numeric(9,3))", "0.005", 0},
    {"cast(-0.5 as numeric(9,1))", "-0.5", 0},
    {"cast(-92233720368547758.08 as numeric(18,2))", "-92233720368547758.08", -92233720368547758LL},
    {"cast(-9223372036854775808 as bigint)", "-9223372036854775808", INT64_MIN},
    {"cast(9223372036854775807 as bigint)", "9223372036854775807", INT64_MAX},
    {"cast(-32768 as smallint)", "-32768", -32768},
    {"cast(2147483647 as integer)", "2147483647", 2147483647},
    {"cast(1.5 as float)", "1.5", 2},
    {"cast(-2.5 as double precision)", "-2.5", -3},
    {"cast('13:45:30.1234' as time)", "13:45:30", std::nullopt},
    {"cast('2005-03-05 07:08:09' as timestamp)", "05.03.2005 07:08:09", std::nullopt},
    {"cast('2005-03-05' as date)", "05.03.2005", std::nullopt},
    {"true", "True", 1},
    {"false", "False", 0},
    {"cast('ab' as char(5))", "ab   ", std::nullopt},
    {"cast('ab' as varchar(5))", "ab", std::nullopt},
    {"cast(' 42 ' as varchar(10))", " 42 ", 42},
    {"cast('-7' as char(4))", "-7  ", -7},
    {"cast('   ' as varchar(10))", "   ", 0},
    {"cast('4,5' as varchar(10))", "4,5", std::nullopt},
    {"cast(null as numeric(9,2))", "", 0, true},
    {"cast(null as bigint)", "", 0, true},
    {"cast(null as smallint)", "", 0, true},
    {"cast(null as double precision)", "", 0, true},
    {"cast(null as time)", "", 0, true},
    {"cast(null as timestamp)", "", 0, true},
    {"cast(null as date)", "", 0, true},
    {"cast(null as boolean)", "", 0, true},
    {"cast(null as char(3))", "", 0, true},
    {"cast(null as varchar(3))", "", 0, true},
};

TEST_F(StatementTest, EveryColumnTypeReadsAsTextAndInteger) {
    for (const ColumnCase& c : kColumns) {
        // Names the expression in the message of a failure, since the rows share the same checks.
        SCOPED_TRACE(c.expression);
        Run(std::string("select ") + c.expression + " as v from rdb$database");
        // The reference is used only until the next Run, which sets another text and with it other
        // columns.
        const TIBXSQLVAR& v = sql.FieldByName("v");
        EXPECT_EQ(v.IsNull(), c.null);
        EXPECT_EQ(v.AsString(), c.text);
        if (c.integer) {
            EXPECT_EQ(v.AsInt64(), *c.integer);
        } else {
            EXPECT_THROW(v.AsInt64(), EIBClientError);
        }
    }
}

TEST_F(StatementTest, DatesReadAsDatesAndOtherTypesRefuse) {
    Run("select cast('2005-03-05 07:08:09' as timestamp) as ts, cast('2005-03-05' as date) as d,"
        " cast(null as date) as n, 1 as i from rdb$database");
    const TIBDate ts = sql.FieldByName("ts").AsDate();
    EXPECT_EQ(ts.sqlType, SQL_TIMESTAMP);
    EXPECT_EQ(ts.Ymd(), std::chrono::year_month_day(std::chrono::year(2005) / 3 / 5));
    // The time of day counts ten-thousandths of a second: 07:08:09 is 25689 seconds, so 256890000.
    EXPECT_EQ(ts.time, (7 * 3600 + 8 * 60 + 9) * 10000u);
    EXPECT_EQ(sql.FieldByName("d").AsDate(), TIBDate::FromYmd(std::chrono::year(2005) / 3 / 5));
    // A NULL date is returned with its flag set, while a column of another type raises.
    EXPECT_TRUE(sql.FieldByName("n").AsDate().null);
    EXPECT_THROW(sql.FieldByName("i").AsDate(), EIBClientError);
}

TEST_F(StatementTest, AStatementReturningOneRowStandsOnItWithoutACursor) {
    Run("create procedure twice (x integer) returns (n integer, t varchar(10)) as "
        "begin n = x * 2; t = 'rows'; end");
    // The engine carries out the creation of a procedure at commit, so it can be called only from
    // the next transaction, which has to be started anew.
    transaction.Commit();
    transaction.StartTransaction();
    // Both texts get x = 1: the procedure doubles 1 + 9 to 20, and the insert returns 1 + 40 = 41.
    // The column aliases let one set of checks serve both.
    const struct {
        const char* what;
        const char* sql;
        int n;
    } cases[] = {
        {"execute procedure", "execute procedure twice(:x + 9)", 20},
        {"insert returning",
         "insert into copies (id, note) values (:x + 40, 'rows') returning id as n, note as t", 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < 2; ++round) { // the second from the prepared texts
            sql.Close();
            sql.SetSQL(c.sql);
            sql.ParamByName("x").SetInteger(1);
            sql.ExecQuery();
            // Open is true although the server has no cursor: the statement counts as open while
            // its single row is there to be read.
            EXPECT_TRUE(sql.Open());
            ASSERT_FALSE(sql.Eof());
            EXPECT_EQ(sql.FieldByName("n").AsInteger(), c.n);
            EXPECT_EQ(sql.FieldByName("t").AsString(), "rows");
            sql.Next();
            EXPECT_TRUE(sql.Eof()) << "one row only";
            EXPECT_EQ(sql.FieldByName("n").AsInteger(), c.n) << "the row stays readable";
            EXPECT_NO_THROW(sql.Close()) << "no cursor to close on the server";
            EXPECT_FALSE(sql.Open());
        }
        // Removes the rows the insert case added, two for its two rounds.
        sql.Close();
        sql.SetSQL("delete from copies");
        sql.ExecQuery();
    }
    // An EXECUTE BLOCK with outputs is a cursor, as a select is: its rows are those it
    // suspends, so one without SUSPEND has none.
    Run("execute block (x integer = :x) returns (n integer) as "
        "declare variable k integer; begin select count(*) from items where id > :x into :k; "
        "n = k; suspend; n = k * 10; suspend; end");
    // The block's own ":x" and ":k" are left to it; only the input list is a parameter.
    sql.Close();
    // Items 2 and 3 have an id above 1, so k is 2; the block suspends once with n = 2 and once
    // with n = 20, which makes two rows.
    sql.ParamByName("x").SetInteger(1);
    sql.ExecQuery();
    EXPECT_EQ(sql.FieldByName("n").AsInteger(), 2);
    sql.Next();
    EXPECT_EQ(sql.FieldByName("n").AsInteger(), 20);
    sql.Next();
    EXPECT_TRUE(sql.Eof());
    // The block gives n a value but never suspends, so it ends without a row.
    Run("execute block returns (n integer) as begin n = 1; end");
    EXPECT_TRUE(sql.Eof());
    sql.Close();
    // This statement is left open on its row, so that the commit has one to close.
    sql.SetSQL("execute procedure twice(4)");
    sql.ExecQuery();
    transaction.Commit(); // closes the open statements, the single row's included
    EXPECT_FALSE(sql.Open());
}

} // namespace
