#pragma once
// What DailyTransfer --check reads from one database, as facts: the server and the user and
// role in effect, what the catalog (the rdb$ system tables) says of the tables, roles and
// triggers a run depends on, the codes the dictionaries hold and the laboratory used, and
// whether the server lets the user run the statements a run runs. It judges nothing and
// prints nothing: daily/check.cpp does.

#include "ibx/database.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

/// rdb$fields.rdb$field_type codes.
namespace field_type {
inline constexpr int kSmallint = 7, kInteger = 8, kFloat = 10, kDate = 12, kTime = 13, kChar = 14,
                     kBigint = 16, kBoolean = 23, kDouble = 27, kTimestamp = 35, kVarchar = 37,
                     kBlob = 261;
} // namespace field_type

/// A column as the catalog describes it.
struct ColumnFound {
    int type = 0; ///< rdb$field_type
    int scale = 0;
    int length = 0;          ///< bytes
    int characterLength = 0; ///< characters, for CHAR and VARCHAR
    bool notNull = false;
    bool hasDefault = false; ///< a default of its own or of its domain, or an identity
};
/// Table (upper case) -> column (upper case) -> what the catalog says.
using Catalog = std::map<std::string, std::map<std::string, ColumnFound>>;

/// What the server says of itself and of the connection.
struct ServerFound {
    std::string version; ///< the engine's version
    std::string user;    ///< the user the server took
    std::string role;    ///< the role in effect (the server drops one the user is not granted)
};

/// A code the laboratory used in the days looked at.
struct CodeUsed {
    long long code = 0;
    std::string name; ///< WIN1251
    int count = 0;    ///< tests (type codes) or results (indicator codes)
    std::chrono::year_month_day firstDay{}, lastDay{};
};

/// The rows of the patient dictionary that hold one code.
struct CodeHeld {
    int rows = 0;
    int nullKeys = 0;
};

/// Whether a trigger of type `triggerType` (rdb$triggers.rdb$trigger_type) runs before an
/// insert, also as one action of a multi-action trigger ("before insert or update").
bool IsBeforeInsertTrigger(int triggerType) noexcept;

/// One database as the check reads it, in a read-only transaction of the check's own:
/// whatever a statement of the check asks, the server writes nothing.
class CatalogReader {
public:
    explicit CatalogReader(TIBDatabase& database);
    CatalogReader(const CatalogReader&) = delete;
    CatalogReader& operator=(const CatalogReader&) = delete;

    /// Starts the transaction, then asks the server its version, the user and the role.
    ServerFound ReadServer();

    /// The columns of the tables a run reads and writes (issled, sp_lab_issled,
    /// sp_priz_lab_issl, lab_issl_bol, karta), as far as the database has them.
    Catalog ReadColumns();

    /// Whether the database has a role DOK.
    bool HasRoleDok();

    /// The active triggers of lab_issl_bol that run before an insert, in the order they run.
    std::vector<std::string> BeforeInsertTriggers();

    /// The generators a trigger takes values from.
    std::vector<std::string> GeneratorsOf(const std::string& trigger);

    /// The server's message when it refuses the user the statement `text` for want of a right
    /// (SQLCODE -551); nothing when it runs. A statement that finds no row is meant, so that
    /// no data is read. Any other failure is raised.
    std::optional<std::string> Refusal(const std::string& text);

    /// The same for a run's insert into lab_issl_bol: prepared (Firebird 3 checks the rights of
    /// the statement and of the triggers it fires then), and run as an insert that takes its
    /// rows from a select finding none, for a server that checks at execution.
    std::optional<std::string> InsertRefusal();

    /// The same for the reads that compare the record with the laboratory
    /// (ProveReconciliationReads).
    std::optional<std::string> ComparisonRefusal();

    /// The codes of `text` (transfer_sql::kTypeCodesUsed and its kin) over the server's day and
    /// the days - 1 before it.
    std::vector<CodeUsed> CodesUsed(const char* text, int days);

    /// The rows of `text` (transfer_sql::kTypeCodesHeld, kIndicatorCodesHeld), by code.
    std::map<long long, CodeHeld> CodesHeld(const char* text);

    /// Ends the transaction, which wrote nothing.
    void Finish();

private:
    /// Sets a statement and runs it.
    void Run(const char* text);

    TIBDatabase& database_;
    TIBTransaction transaction_;
    TIBSQL sql_;
};
