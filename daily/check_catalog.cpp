/*
 * Gathers facts from one Firebird database through a single statement object bound to a single
 * read-only transaction. ReadServer starts that transaction, so it has to come before the other
 * reads, and Finish ends it. Fixed queries go through Run, while those with a parameter set their
 * text, bind the value and execute by themselves. The refusal methods instead try out a statement
 * and turn a missing right into a returned message, letting other errors travel on to the caller.
 * Results are copied into plain structs, strings and maps, so they stay usable once the statement
 * is closed.
 */
#include "daily/check_catalog.h"

#include "ibx/errors.h"
#include "transfer/reconciliation.h"
#include "transfer/statements.h"

namespace {

/// The failure of a statement for want of a right (SQLCODE -551).
bool IsNoPermission(const std::exception& error) {
    // The pointer form of the cast yields null for an exception of another type, which then counts
    // as "not a matter of rights" instead of raising std::bad_cast.
    const auto* ibError = dynamic_cast<const EIBError*>(&error);
    return ibError != nullptr && ibError->SQLCode() == -551;
}

/// What `step` raised for want of a right, as the server said it; nothing when it ran.
template <class Step> std::optional<std::string> RefusalOf(Step step) {
    try {
        step();
        return std::nullopt;
    } catch (const std::exception& error) {
        // A lost connection or a missing table must not pass for a refusal, so it is rethrown with
        // its original type.
        if (!IsNoPermission(error))
            throw;
        return std::string(error.what());
    }
}

} // namespace

bool IsBeforeInsertTrigger(int triggerType) noexcept {
    // Table triggers only (database and DDL triggers have the high bits set). The type is one
    // more than a word of two-bit slots: bit 0 clear for "before", then up to three actions
    // (1 insert, 2 update, 3 delete), one slot each.
    if (triggerType <= 0 || triggerType >= 8192)
        return false;
    // Type 1 (before insert) gives 2, binary 10: bit 0 is clear and slot 1 holds 1, so it matches.
    // Type 2 (after insert) gives 3, whose bit 0 is set. Type 17 (before insert or update) gives
    // 18, binary 10010: slot 1 holds 1, slot 2 holds 2.
    const int word = triggerType + 1;
    if ((word & 1) != 0)
        return false;
    // The shifts are 1, 3 and 5. All three slots are tried because insert need not be the first
    // action; an unused slot reads 0 and matches nothing.
    for (int slot = 1; slot <= 3; ++slot)
        if (((word >> (slot * 2 - 1)) & 3) == 1)
            return true;
    return false;
}

CatalogReader::CatalogReader(TIBDatabase& database) : database_(database) {
    transaction_.SetDefaultDatabase(&database_);
    // "concurrency" is a snapshot: the queries see the database as it stood when the transaction
    // started, so columns, triggers and codes read one after another belong together.
    transaction_.Params = {"read", "concurrency", "nowait"};
    sql_.SetDatabase(&database_);
    sql_.SetTransaction(&transaction_);
}

// Closing comes first because a statement that raised an error may have skipped its own Close, and
// the object is shared by all the methods.
void CatalogReader::Run(const char* text) {
    sql_.Close();
    sql_.SetSQL(text);
    sql_.ExecQuery();
}

ServerFound CatalogReader::ReadServer() {
    transaction_.StartTransaction();
    Run("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') as version, "
        "trim(current_user) as who, trim(current_role) as role_name from rdb$database");
    ServerFound server;
    server.version = sql_.FieldByName("version").AsString();
    server.user = sql_.FieldByName("who").AsString();
    server.role = sql_.FieldByName("role_name").AsString();
    sql_.Close();
    return server;
}

// A column's own null flag goes before its domain's, and a default counts from either place. A
// table the database lacks simply has no entry in the result.
Catalog CatalogReader::ReadColumns() {
    // The names are unquoted identifiers, which the catalog holds in upper case.
    Run("select trim(rf.rdb$relation_name) as table_name, trim(rf.rdb$field_name) as "
        "column_name, f.rdb$field_type as field_type, coalesce(f.rdb$field_scale, 0) as "
        "field_scale, coalesce(f.rdb$field_length, 0) as field_length, "
        "coalesce(f.rdb$character_length, 0) as text_length, "
        "coalesce(rf.rdb$null_flag, f.rdb$null_flag, 0) as not_null, "
        "iif(rf.rdb$default_source is null and f.rdb$default_source is null and "
        "rf.rdb$identity_type is null, 0, 1) as has_default "
        "from rdb$relation_fields rf join rdb$fields f on f.rdb$field_name = "
        "rf.rdb$field_source where rf.rdb$relation_name in ('ISSLED', 'SP_LAB_ISSLED', "
        "'SP_PRIZ_LAB_ISSL', 'LAB_ISSL_BOL', 'KARTA')");
    Catalog catalog;
    for (; !sql_.Eof(); sql_.Next()) {
        ColumnFound column;
        column.type = sql_.FieldByName("field_type").AsInteger();
        column.scale = sql_.FieldByName("field_scale").AsInteger();
        column.length = sql_.FieldByName("field_length").AsInteger();
        column.characterLength = sql_.FieldByName("text_length").AsInteger();
        column.notNull = sql_.FieldByName("not_null").AsInteger() != 0;
        column.hasDefault = sql_.FieldByName("has_default").AsInteger() != 0;
        catalog[sql_.FieldByName("table_name").AsString()]
               [sql_.FieldByName("column_name").AsString()] = column;
    }
    sql_.Close();
    return catalog;
}

bool CatalogReader::HasRoleDok() {
    Run("select count(*) as roles from rdb$roles where rdb$role_name = 'DOK'");
    const bool exists = sql_.FieldByName("roles").AsInteger() != 0;
    sql_.Close();
    return exists;
}

// A null inactive flag counts as active. The type is tested here and not in the query, since it
// packs several actions into one number.
std::vector<std::string> CatalogReader::BeforeInsertTriggers() {
    Run("select trim(rdb$trigger_name) as trigger_name, rdb$trigger_type as trigger_type "
        "from rdb$triggers where rdb$relation_name = 'LAB_ISSL_BOL' and "
        "coalesce(rdb$trigger_inactive, 0) = 0 order by rdb$trigger_sequence");
    std::vector<std::string> triggers;
    for (; !sql_.Eof(); sql_.Next())
        if (IsBeforeInsertTrigger(sql_.FieldByName("trigger_type").AsInteger()))
            triggers.push_back(sql_.FieldByName("trigger_name").AsString());
    sql_.Close();
    return triggers;
}

// A generator the trigger depends on more than once is listed once.
std::vector<std::string> CatalogReader::GeneratorsOf(const std::string& trigger) {
    sql_.Close();
    sql_.SetSQL("select distinct trim(rdb$depended_on_name) as generator_name from "
                "rdb$dependencies where rdb$dependent_name = :trigger_name and "
                "rdb$dependent_type = 2 and rdb$depended_on_type = 14");
    sql_.ParamByName("trigger_name").SetString(trigger);
    sql_.ExecQuery();
    std::vector<std::string> generators;
    for (; !sql_.Eof(); sql_.Next())
        generators.push_back(sql_.FieldByName("generator_name").AsString());
    sql_.Close();
    return generators;
}

std::optional<std::string> CatalogReader::Refusal(const std::string& text) {
    return RefusalOf([&] {
        Run(text.c_str());
        sql_.Close();
    });
}

std::optional<std::string> CatalogReader::InsertRefusal() {
    return RefusalOf([&] {
        sql_.Close();
        sql_.SetSQL(transfer_sql::kResultInsert);
        // Only prepared, never executed: its parameters stay unbound.
        sql_.Prepare();
        // The condition is false for all rows, so nothing is inserted, yet the server still has to
        // execute an insert.
        Run("insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
            "select nom, n_lissl, n_prlab, date_issled, result from lab_issl_bol "
            "where 1 = 0");
        sql_.Close();
    });
}

std::optional<std::string> CatalogReader::ComparisonRefusal() {
    // Lending the reader's own statement keeps these reads in the same read-only transaction.
    return RefusalOf([&] { ProveReconciliationReads(sql_); });
}

std::vector<CodeUsed> CatalogReader::CodesUsed(const char* text, int days) {
    sql_.Close();
    sql_.SetSQL(text);
    // The server's day is itself one of the days: 31 binds 30, and 1 binds 0, that day alone.
    // `days` must therefore be at least 1.
    sql_.ParamByName("back").SetInteger(days - 1);
    sql_.ExecQuery();
    std::vector<CodeUsed> codes;
    for (; !sql_.Eof(); sql_.Next()) {
        CodeUsed code;
        code.code = sql_.FieldByName("cod").AsInt64();
        code.name = sql_.FieldByName("name").AsString();
        code.count = sql_.FieldByName("uses").AsInteger();
        code.firstDay = sql_.FieldByName("first_day").AsDate().Ymd();
        code.lastDay = sql_.FieldByName("last_day").AsDate().Ymd();
        codes.push_back(code);
    }
    sql_.Close();
    return codes;
}

std::map<long long, CodeHeld> CatalogReader::CodesHeld(const char* text) {
    Run(text);
    std::map<long long, CodeHeld> held;
    for (; !sql_.Eof(); sql_.Next()) {
        // The first row of a code creates its entry with both counts at 0, and further rows add to
        // it. Three rows of which one has a null key end as rows 3, nullKeys 1. A code without
        // rows is absent from the map.
        CodeHeld& code = held[sql_.FieldByName("cod").AsInt64()];
        ++code.rows;
        if (sql_.FieldByName("dictionary_key").IsNull())
            ++code.nullKeys;
    }
    sql_.Close();
    return held;
}

void CatalogReader::Finish() {
    // The test makes the call harmless when the transaction was never started or has already
    // ended.
    if (transaction_.Active())
        transaction_.Commit();
}
