// Connections and transactions of the layer, against real embedded databases.

#include "ibx/errors.h"
#include "layer_fixture.h"

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <utility>

namespace {

using testsupport::QueryRows;

// Three rows with n from 1 to 3. Tests that insert choose an n above these, so a count taken
// afterwards tells their own row apart from the starting data.
constexpr const char* kNumbers = "create table numbers (n integer, label varchar(20));\n"
                                 "insert into numbers values (1, 'one');\n"
                                 "insert into numbers values (2, 'two');\n"
                                 "insert into numbers values (3, 'three');\n";

// SetUp creates the database and ties the three components together but attaches nothing. A test
// therefore calls Open itself, which leaves room to change Params or the name first, or to check
// what is refused while still detached.
class DatabaseTest : public LayerTest {
protected:
    void SetUp() override {
        path = MakeDatabase("numbers.fdb", kNumbers);
        Configure(database, path);
        transaction.SetDefaultDatabase(&database);
        // With nowait a lock conflict raises an error at once instead of blocking, so a clash
        // between statements fails the test rather than hanging it.
        transaction.Params = {"read_committed", "rec_version", "nowait"};
        Bind(sql, database, transaction);
    }

    std::string path;
    // Members are destroyed in reverse order: the statement goes first, then the transaction, and
    // the database last. A test that ends with work pending thus still has its connection when the
    // transaction is torn down.
    TIBDatabase database;
    TIBTransaction transaction;
    TIBSQL sql;
};

// Catches only the Error type asked for. Any other exception passes through and fails the test, so
// a comparison of the text checks the class as well.
template <class Error> std::string MessageOf(auto&& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    // An ordinary text rather than an empty one, so a failed comparison prints that the action
    // went through.
    return "<nothing raised>";
}

TEST_F(DatabaseTest, ConnectRefusalsFoundBeforeTheServer) {
    TIBDatabase unnamed;
    // Prompting is switched off so that the missing name is what stops the attach, not the login.
    unnamed.LoginPrompt = false;
    EXPECT_EQ(MessageOf<EIBClientError>([&] { unnamed.Open(); }), "Database name is missing");
    EXPECT_FALSE(unnamed.Connected());

    // Here the name is set and LoginPrompt keeps its default. Nothing in the test answers the
    // prompt, and the attach ends as if the user had cancelled it.
    TIBDatabase prompting;
    prompting.SetDatabaseName(path);
    EXPECT_TRUE(prompting.LoginPrompt) << "the component's own default";
    EXPECT_EQ(MessageOf<EIBClientError>([&] { prompting.Open(); }),
              "Operation cancelled at user's request");
    EXPECT_FALSE(prompting.Connected());
}

TEST_F(DatabaseTest, CredentialsTooLongForTheParameterBlockAreRefusedWithoutShowingThem) {
    // 256 bytes is one more than a one-byte length can express, the largest being 255.
    const std::string secret(256, 's');
    database.Params = {"lc_ctype=WIN1251", "user_name=SYSDBA", "password=" + secret};
    const std::string message = MessageOf<EIBClientError>([&] { database.Open(); });
    // This check also guards the next one: had nothing been raised, the text would not contain the
    // secret either, and the leak check alone would pass.
    EXPECT_NE(message.find("password"), std::string::npos) << message;
    // Searching for 16 characters instead of all 256 also catches a message that quotes a
    // shortened value.
    EXPECT_EQ(message.find(secret.substr(0, 16)), std::string::npos) << "the value leaked";
    EXPECT_FALSE(database.Connected());

    // 255 bytes still fit the block (the embedded engine takes any password).
    database.Params = {"lc_ctype=WIN1251", "user_name=SYSDBA", "password=" + secret.substr(1)};
    EXPECT_NO_THROW(database.Open());
    database.Close();
}

TEST_F(DatabaseTest, AUserNameLongerThanTheServerTakesIsRefusedBeforeItLeaves) {
    // 31 bytes is the engine's limit for a user name; 32 would make a server abort.
    for (const std::string& name :
         {std::string(32, 'u'), std::string(255, 'u'),
          std::string(16, 'u') +
              "\xd0\xb9\xd0\xb9\xd0\xb9\xd0\xb9\xd0\xb9\xd0\xb9\xd0\xb9\xd0\xb9"}) {
        // The third name is 16 letters plus 8 two-byte characters: 24 characters but 32 bytes, so
        // it is refused only if bytes are counted. The 255-byte name would fit the parameter
        // block, which shows this limit is separate from the block's.
        database.Params = {"lc_ctype=WIN1251", "user_name=" + name, "password="};
        const std::string message = MessageOf<EIBClientError>([&] { database.Open(); });
        EXPECT_EQ(
            message,
            "The value of user_name is longer than 31 bytes, which a connection cannot carry");
        EXPECT_FALSE(database.Connected());
    }
    database.Params = {"lc_ctype=WIN1251", "user_name=" + std::string(31, 'u'), "password="};
    EXPECT_NO_THROW(database.Open()) << "31 bytes reach the engine";
    sql.SetSQL("select current_user as u from rdb$database");
    transaction.StartTransaction();
    sql.ExecQuery();
    // The engine folds an unquoted user name to upper case, so 31 'u' come back as 31 'U'. Reading
    // the name back shows that it arrived whole and was not cut.
    EXPECT_EQ(sql.FieldByName("u").AsString(), std::string(31, 'U'));
    transaction.Commit();
    database.Close();
}

TEST_F(DatabaseTest, AServerRefusalCarriesTheServerTextWithoutAFinalFullStop) {
    database.SetDatabaseName(dir.File("no-such.fdb"));
    // Written out instead of using MessageOf because the two error codes are checked along with
    // the text.
    try {
        database.Open();
        FAIL() << "attached a database that does not exist";
    } catch (const EIBInterBaseError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("no-such.fdb"), std::string::npos) << text;
        EXPECT_NE(text.find('\n'), std::string::npos) << "one entry a line: " << text;
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(error.SQLCode(), 0);
        EXPECT_NE(error.IBErrorCode(), 0);
    }
    EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseTest, RenamingAnOpenConnectionIsRefusedButTheSameNameIsNoChange) {
    database.Open();
    EXPECT_NO_THROW(database.SetDatabaseName(path));
    EXPECT_EQ(MessageOf<EIBClientError>([&] { database.SetDatabaseName(path + "x"); }),
              "Cannot perform operation -- DB is currently open");
    // The refused rename must leave the old name in place, as the connection still belongs to that
    // file.
    EXPECT_EQ(database.DatabaseName(), path);
    database.Close();
    EXPECT_NO_THROW(database.SetDatabaseName(path + "x"));
}

TEST_F(DatabaseTest, ADialectOneDatabaseIsUsedAtDialectOne) {
    const std::string old = MakeDatabase("old.fdb",
                                         "create table t (d date);\n"
                                         "insert into t values ('17-NOV-1858');\n",
                                         1);
    TIBDatabase oldDatabase;
    Configure(oldDatabase, old);
    // Dialect 3 is requested on purpose. After Open both properties read 1, so the database's own
    // dialect replaces the requested one.
    oldDatabase.SetSQLDialect(3);
    oldDatabase.Open();
    EXPECT_EQ(oldDatabase.DBSQLDialect(), 1);
    EXPECT_EQ(oldDatabase.SQLDialect(), 1);
    TIBTransaction oldTransaction;
    oldTransaction.SetDefaultDatabase(&oldDatabase);
    oldTransaction.StartTransaction();
    TIBSQL query;
    Bind(query, oldDatabase, oldTransaction);
    // Double quotes delimit a string only in dialect 1; DATE is a timestamp there.
    query.SetSQL("select \"text\" as s, d from t");
    query.ExecQuery();
    EXPECT_EQ(query.FieldByName("s").AsString(), "text");
    const TIBDate day = query.FieldByName("d").AsDate();
    EXPECT_EQ(day.sqlType, SQL_TIMESTAMP);
    // 17 November 1858 is day zero of the engine's date count, hence 0.
    EXPECT_EQ(day.date, 0);
    oldTransaction.Commit();
}

TEST_F(DatabaseTest, TransactionStartCommitAndTheirRefusals) {
    EXPECT_EQ(MessageOf<EIBClientError>([&] { transaction.StartTransaction(); }),
              "Cannot perform operation -- DB is not open");
    EXPECT_FALSE(transaction.Active());
    EXPECT_EQ(MessageOf<EIBClientError>([&] { transaction.Commit(); }),
              "Transaction is not active");
    EXPECT_EQ(MessageOf<EIBClientError>([&] { transaction.CommitRetaining(); }),
              "Transaction is not active");

    database.Open();
    transaction.StartTransaction();
    EXPECT_TRUE(transaction.Active());
    EXPECT_EQ(MessageOf<EIBClientError>([&] { transaction.StartTransaction(); }),
              "Transaction is active");
    // A retaining commit leaves the transaction active, so the plain Commit below is still needed
    // to end it.
    transaction.CommitRetaining();
    EXPECT_TRUE(transaction.Active());
    transaction.Commit();
    EXPECT_FALSE(transaction.Active());
}

TEST_F(DatabaseTest, CommitRetainingKeepsAnOpenCursorPositionedAndCommitClosesIt) {
    database.Open();
    transaction.StartTransaction();
    sql.SetSQL("select n from numbers order by n");
    sql.ExecQuery();
    // ExecQuery has already fetched the first row, so n reads 1 without a call to Next, and the
    // first Next moves on to 2.
    EXPECT_EQ(sql.FieldByName("n").AsInteger(), 1);

    TIBSQL insert;
    Bind(insert, database, transaction);
    insert.SetSQL("insert into numbers values (4, 'four')");
    insert.ExecQuery();
    transaction.CommitRetaining();
    // The count is read by path, apart from the test's own transaction, so it reaches 4 (three
    // starting rows plus one) only if the insert was really committed.
    EXPECT_EQ(QueryRows(path, "select count(*) from numbers")[0][0], "4") << "durable";

    ASSERT_TRUE(sql.Open());
    sql.Next();
    EXPECT_EQ(sql.FieldByName("n").AsInteger(), 2) << "the cursor kept its place";

    transaction.Commit();
    EXPECT_FALSE(sql.Open());
    EXPECT_TRUE(sql.Eof()) << "a closed statement reads as at end";
}

TEST_F(DatabaseTest, AReadOnlyTransactionRefusesChanges) {
    database.Open();
    transaction.Params = {"read", "concurrency", "nowait"};
    transaction.StartTransaction();
    sql.SetSQL("insert into numbers values (9, 'nine')");
    EXPECT_THROW(sql.ExecQuery(), EIBInterBaseError);
    // The refused insert does not end the transaction; it still has to be finished explicitly.
    transaction.Commit();
}

TEST_F(DatabaseTest, ClosingOrDestroyingCommitsWhatTheTransactionHolds) {
    database.Open();
    transaction.StartTransaction();
    sql.SetSQL("insert into numbers values (5, 'five')");
    sql.ExecQuery();
    database.Close(); // the forced end commits
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(database.Connected());
    EXPECT_EQ(QueryRows(path, "select count(*) from numbers where n = 5")[0][0], "1");

    {
        // Declaration order matters: insert is destroyed first, then pending, then owner, so the
        // transaction ends while its connection still exists.
        TIBDatabase owner;
        Configure(owner, path);
        TIBTransaction pending;
        pending.SetDefaultDatabase(&owner);
        TIBSQL insert;
        Bind(insert, owner, pending);
        owner.Open();
        pending.StartTransaction();
        insert.SetSQL("insert into numbers values (6, 'six')");
        insert.ExecQuery();
        // Destroyed with the transaction active and the connection open: nothing raised.
    }
    EXPECT_EQ(QueryRows(path, "select count(*) from numbers where n = 6")[0][0], "1");
}

TEST_F(DatabaseTest, AForcedRollbackUndoesWhatTheTransactionHoldsThoughItWouldEndByCommit) {
    ASSERT_EQ(transaction.DefaultAction, TTransactionAction::TACommit);
    database.Open();
    transaction.StartTransaction();
    sql.SetSQL("insert into numbers values (7, 'seven')");
    sql.ExecQuery();
    // A second statement with an open cursor, to show that the forced rollback closes cursors as
    // well as undoing the insert.
    TIBSQL cursor;
    Bind(cursor, database, transaction);
    cursor.SetSQL("select n from numbers order by n");
    cursor.ExecQuery();
    ASSERT_TRUE(cursor.Open());

    transaction.ForceRollback();
    EXPECT_FALSE(transaction.Active());
    EXPECT_FALSE(cursor.Open());
    // The rollback is a one-time override; the configured action must still be commit afterwards.
    EXPECT_EQ(transaction.DefaultAction, TTransactionAction::TACommit);
    EXPECT_NO_THROW(transaction.ForceRollback()); // an inactive transaction is left alone
    database.Close();
    // Close commits whatever is pending, so a count of 0 proves the rollback had already discarded
    // the row.
    EXPECT_EQ(QueryRows(path, "select count(*) from numbers where n = 7")[0][0], "0");
}

TEST_F(DatabaseTest, ClosingAConnectionThatWasNeverOpenDoesNothing) {
    EXPECT_NO_THROW(database.Close());
    EXPECT_NO_THROW(database.SetConnected(false));
    EXPECT_FALSE(database.Connected());
}

TEST_F(DatabaseTest, AfterAShutdownEveryLaterFailureReportsTheShutdown) {
    // A cursor stands open on one statement while a call on another meets the shutdown;
    // what the server then says about the cursor is a consequence, not the reason.
    database.Open();
    transaction.StartTransaction();
    sql.SetSQL("select n from numbers order by n");
    sql.ExecQuery();
    TIBSQL other;
    Bind(other, database, transaction);
    other.SetSQL("select count(*) as c from numbers");

    // Full shutdown with a force delay of 0 seconds cuts off existing connections without waiting
    // for them to finish.
    const testsupport::ProcessResult shut =
        testsupport::RunProcess({"gfix", "-user", "SYSDBA", "-shut", "full", "-force", "0", path});
    ASSERT_EQ(shut.exitStatus, 0) << shut.err;
    // Brings the database back online when the test leaves its scope, even by an exception. It is
    // declared after the assertion, so it runs only if the shutdown succeeded.
    struct BringOnline {
        const std::string& path;
        ~BringOnline() { testsupport::RunProcess({"gfix", "-user", "SYSDBA", "-online", path}); }
    } online{path};

    auto messageOf = [](auto&& action) -> std::string {
        try {
            action();
        } catch (const EIBError& error) {
            return error.what();
        }
        return "<nothing raised>";
    };
    const std::string first = messageOf([&] { other.ExecQuery(); });
    EXPECT_NE(first.find("shutdown"), std::string::npos) << first;
    // A run holds two connections: the reason says which one went.
    EXPECT_EQ(first.rfind("The connection to " + path + " was lost:\n", 0), 0u) << first;
    for (const auto& [what, action] :
         std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"fetch", [&] { sql.Next(); }},
             {"close", [&] { sql.Close(); }},
             {"commit", [&] { transaction.Commit(); }},
         }) {
        const std::string later = messageOf(action);
        EXPECT_EQ(later.find("Cursor is not open"), std::string::npos) << what << ": " << later;
        // A step may also complete quietly. Only when it raises must its text equal the first
        // failure, word for word.
        if (later != "<nothing raised>") {
            EXPECT_EQ(later, first) << what;
        }
    }
}

} // namespace
