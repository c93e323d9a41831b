#pragma once
// TIBSQL: one statement object, which may hold one statement text at a time.

#include "ibx/client.h"
#include "ibx/sqlvar.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

class TIBDatabase;
class TIBTransaction;

/// One statement object. Its text may change between uses; each text it has prepared is
/// kept prepared until the connection closes, so a statement that alternates between a few
/// texts prepares each of them once.
class TIBSQL {
public:
    /// Loads the client library if it is not loaded yet.
    TIBSQL();
    ~TIBSQL();
    TIBSQL(const TIBSQL&) = delete;
    TIBSQL& operator=(const TIBSQL&) = delete;

    TIBDatabase* Database() const noexcept { return database_; }
    void SetDatabase(TIBDatabase* database);
    TIBTransaction* Transaction() const noexcept { return transaction_; }
    void SetTransaction(TIBTransaction* transaction);

    /// With true, ":name" in the text is a named parameter.
    bool ParamCheck = true;
    /// With true, executing a select moves to its first row at once.
    bool GoToFirstRecordOnExecute = true;

    const std::string& SQL() const noexcept { return text_; }
    /// Sets the statement text; an open cursor is closed first.
    void SetSQL(const std::string& text);

    /// Prepares the current text, or takes it from the texts already prepared.
    void Prepare();
    /// Runs the statement: a select opens its cursor (and stands on its first row); a
    /// statement that returns one row by itself (EXECUTE PROCEDURE, EXECUTE BLOCK without
    /// SUSPEND, INSERT ... RETURNING) stands on that row; any other statement is performed
    /// and reads as at end.
    void ExecQuery();
    /// Runs a select that delivers at most one row and takes that row back with the execute
    /// itself (isc_dsql_execute2): one exchange with the server and no cursor, where
    /// ExecQuery takes an execute and a fetch. It stands on the row, or at end when there is
    /// none. A text that finds a second row fails on the server ("multiple rows in singleton
    /// select"), so the text says "select first 1" where more rows may match. Any other
    /// statement runs as with ExecQuery. On an embedded connection, which has no exchange to
    /// save, the row is read through a cursor instead, with the same outcome.
    void ExecSingleRow();
    /// The next row; passing the last row sets at end. A failed fetch closes the cursor,
    /// then raises. After a single returned row, at end.
    void Next();
    /// Ends the cursor if there is one; a closed statement does nothing.
    void Close();
    /// At end: past the last row, no row at all, or not open.
    bool Eof() const noexcept { return state_ == State::Closed || eof_; }
    /// A cursor is open, or a single returned row is held.
    bool Open() const noexcept { return state_ != State::Closed; }

    /// A result column of the current text, by name without regard to case.
    TIBXSQLVAR& FieldByName(std::string_view name);
    /// A parameter of the current text, by name without regard to case.
    TIBXSQLVAR& ParamByName(std::string_view name);
    /// The parameter at `place` (0 the first) of the current text, as its markers come: for a
    /// statement whose many parameters are bound by place rather than looked up by name.
    /// A name used twice takes the value of its first place, as with ParamByName.
    TIBXSQLVAR& Param(int place);
    int FieldCount() const noexcept;
    /// The rows the last insert performed inserted, as the server counts them (one exchange).
    long InsertedRows();

    /// Statements actually prepared by this object (each text once per connection).
    unsigned long PrepareCount() const noexcept { return prepareCount_; }

    /// Closes the cursor and frees every prepared statement; raises nothing.
    void FreeHandles() noexcept;
    /// Closes the cursor, passing over a failure; used when the transaction ends.
    void CloseQuietly() noexcept;
    /// The connection is gone with its statement handles: they are forgotten, not freed.
    void DatabaseGone() noexcept;
    void TransactionGone() noexcept { transaction_ = nullptr; }

private:
    struct Prepared;
    /// Nothing to read; a server cursor open; one row returned by the execute itself.
    enum class State { Closed, Cursor, SingleRow };
    void CheckReady() const;
    /// Ends the cursor if there is one (Close and CloseQuietly) and hands back the call.
    ibx::CallStatus EndCursor() noexcept;
    Prepared& PrepareText(const std::string& text);
    void Execute(bool singleRow);
    void ExecuteSingleRowInProcess(XSQLDA* in);

    TIBDatabase* database_ = nullptr;
    TIBTransaction* transaction_ = nullptr;
    std::string text_;
    std::map<std::string, std::unique_ptr<Prepared>, std::less<>> prepared_;
    Prepared* current_ = nullptr;
    State state_ = State::Closed;
    bool eof_ = true;
    unsigned long prepareCount_ = 0;
};
