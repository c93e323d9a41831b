#include "transfer/copy_block.h"

#include "transfer/run_failures.h"
#include "transfer/run_statements.h"
#include "transfer/statements.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// The number of slots of the block that takes `rows` rows: the small block for most tests,
/// the large one for the others (and for each part of a test larger still).
std::size_t BlockSize(std::size_t rows) {
    return rows <= kBlockRows ? kBlockRows : kLargeBlockRows;
}

/// The block's slots as rows (slot, codis, cod and, with results, result): `size` selects
/// under "union all", whose values are `value("codis", n)` and so on for slot n.
template <typename Value> std::string SlotRows(std::size_t size, bool withResults, Value value) {
    std::string rows;
    for (std::size_t i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            rows += " union all ";
        rows += "select " + n + " as slot, " + value("codis", n) + " as codis, " + value("cod", n) +
                " as cod";
        if (withResults)
            rows += ", " + value("result", n) + " as result";
        rows += " from rdb$database";
    }
    return rows;
}

/// One statement that copies up to `size` indicator rows of one test and tells how many it
/// inserted, in one exchange (the server reports a block with outputs as a select, so the
/// count is its one row): per row, the same look-ups as the row-by-row copy (the first
/// dictionary row with the code, nothing inserted when either key is missing or NULL), done
/// by the server. Unused slots are given NULL codes and insert nothing. The values are
/// declared with the columns' own types, so a result the patient column holds always fits.
/// A failure of any row undoes the whole statement, which then leaves no row of the test.
std::string CopyBlockText(std::size_t size) {
    std::string inputs = "nom type of column lab_issl_bol.nom = :nom, "
                         "test_day type of column lab_issl_bol.date_issled = :test_day";
    for (std::size_t i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        inputs += ", codis" + n + " type of column sp_lab_issled.cod = :codis" + n;
        inputs += ", cod" + n + " type of column sp_priz_lab_issl.cod = :cod" + n;
        inputs += ", result" + n + " type of column lab_issl_bol.result = :result" + n;
    }
    const auto variable = [](const char* name, const std::string& n) {
        return std::string(":") + name + n;
    };
    return "execute block (" + inputs +
           ") returns (inserted integer) as begin "
           "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
           "select :nom, k.type_key, k.indicator_key, :test_day, k.result from ("
           "select r.slot, r.result, "
           "(select first 1 n_lissl from sp_lab_issled where cod = r.codis) as type_key, "
           "(select first 1 n_prlab from sp_priz_lab_issl where cod = r.cod) as indicator_key "
           "from (" +
           SlotRows(size, true, variable) +
           ") r where r.codis > 0 and r.cod > 0) k "
           "where k.type_key is not null and k.indicator_key is not null order by k.slot; "
           "inserted = row_count; suspend; end";
}

const std::string& CopyBlock(std::size_t size) {
    static const std::string small = CopyBlockText(kBlockRows);
    static const std::string large = CopyBlockText(kLargeBlockRows);
    return size == kBlockRows ? small : large;
}

/// What the patient side's dictionaries give for each used slot of a block: the same
/// look-ups as the copy block, each told apart (no row with the code, or a NULL key), without
/// writing anything. It explains the rows a copy block left out, and is a dry run's copy.
std::string RowMappingText(std::size_t size) {
    const auto parameter = [](const char* name, const std::string& n) {
        const char* column =
            std::string_view(name) == "codis" ? "sp_lab_issled.cod" : "sp_priz_lab_issl.cod";
        return "cast(:" + std::string(name) + n + " as type of column " + column + ")";
    };
    // The keys as the copy block finds them; whether a row with the code exists is asked only
    // where the key is NULL, so that a row that maps costs what it costs the copy block.
    return "select k.slot, k.cod, k.type_key, k.indicator_key, "
           "case when k.type_key is not null then 1 "
           "when exists (select 1 from sp_lab_issled where cod = k.codis) then 1 "
           "else 0 end as type_found, "
           "case when k.indicator_key is not null then 1 "
           "when exists (select 1 from sp_priz_lab_issl where cod = k.cod) then 1 "
           "else 0 end as indicator_found "
           "from (select r.slot, r.codis, r.cod, "
           "(select first 1 n_lissl from sp_lab_issled where cod = r.codis) as type_key, "
           "(select first 1 n_prlab from sp_priz_lab_issl where cod = r.cod) as indicator_key "
           "from (" +
           SlotRows(size, false, parameter) +
           ") r where r.codis > 0 and r.cod > 0) k order by k.slot";
}

const std::string& RowMapping(std::size_t size) {
    static const std::string small = RowMappingText(kBlockRows);
    static const std::string large = RowMappingText(kLargeBlockRows);
    return size == kBlockRows ? small : large;
}

/// The rows of one block: a part of a test's rows that can be copied.
using BlockRows = std::span<const IndicatorRow>;

/// The test's rows that can be copied (both codes above zero); the others are recorded in
/// `copy`.
std::vector<IndicatorRow> CopiableRows(const std::vector<IndicatorRow>& listed,
                                       AnalysisCopy& copy) {
    std::vector<IndicatorRow> rows;
    for (const IndicatorRow& row : listed) {
        ++copy.rowsListed;
        if (row.codis <= 0 || row.cod <= 0) {
            copy.skipped.push_back({RowSkip::CodeNotAboveZero, row.cod});
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

/// The rows in parts that one block each takes: one part for a test the large block takes.
std::vector<BlockRows> Parts(const std::vector<IndicatorRow>& rows) {
    std::vector<BlockRows> parts;
    const BlockRows all(rows);
    for (std::size_t at = 0; at < all.size(); at += kLargeBlockRows)
        parts.push_back(all.subspan(at, std::min(kLargeBlockRows, all.size() - at)));
    return parts;
}

/// Binds the codes of the rows to the slots `codis<n>` and `cod<n>` of a block of `size`;
/// unused slots get NULL.
void BindSlotCodes(TIBSQL& sql, BlockRows rows, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        TIBXSQLVAR& codis = sql.ParamByName("codis" + n);
        TIBXSQLVAR& cod = sql.ParamByName("cod" + n);
        if (i >= rows.size()) {
            codis.SetNull();
            cod.SetNull();
            continue;
        }
        codis.SetInteger(rows[i].codis);
        cod.SetInteger(rows[i].cod);
    }
}

/// Copies the rows by one copy block; returns the number inserted.
int RunCopyBlock(RunStatements& s, const AnalysisKey& analysis, BlockRows rows) {
    // The row-by-row look-ups stay prepared for the row-by-row copy, whatever the tests
    // of a run need.
    for (const char* lookup : {transfer_sql::kTypeLookup, transfer_sql::kIndicatorLookup}) {
        SetStatement(s.dictionary, lookup);
        s.dictionary.Prepare();
    }
    const std::size_t size = BlockSize(rows.size());
    SetStatement(s.patient, CopyBlock(size).c_str());
    s.patient.ParamByName("nom").SetInteger(analysis.nom);
    s.patient.ParamByName("test_day").SetDate(analysis.day);
    BindSlotCodes(s.patient, rows, size);
    for (std::size_t i = 0; i < size; ++i) {
        TIBXSQLVAR& result = s.patient.ParamByName("result" + std::to_string(i));
        if (i >= rows.size() || rows[i].result.empty())
            result.SetNull();
        else
            result.SetString(rows[i].result);
    }
    // The count comes back with the execute itself.
    s.patient.ExecSingleRow();
    return s.patient.FieldByName("inserted").AsInteger();
}

/// Asks the row mapping for the rows and records in `copy` what each would give: the rows
/// that would be inserted (added to its count), and the others with their reason.
void MapRows(TIBSQL& dictionary, BlockRows rows, AnalysisCopy& copy) {
    const std::size_t size = BlockSize(rows.size());
    SetStatement(dictionary, RowMapping(size).c_str());
    BindSlotCodes(dictionary, rows, size);
    int wouldWrite = 0;
    for (dictionary.ExecQuery(); !dictionary.Eof(); dictionary.Next()) {
        const int cod = dictionary.FieldByName("cod").AsInteger();
        const bool typeFound = dictionary.FieldByName("type_found").AsInteger() == 1;
        const bool typeKey = !dictionary.FieldByName("type_key").IsNull();
        copy.typeKey = !typeFound ? TypeKeyFound::Missing
                       : typeKey  ? TypeKeyFound::Found
                                  : TypeKeyFound::Null;
        // As the row-by-row copy: a missing type leaves the indicator unasked.
        if (!typeFound)
            continue;
        if (dictionary.FieldByName("indicator_found").AsInteger() != 1)
            copy.skipped.push_back({RowSkip::NotInDictionary, cod});
        else if (dictionary.FieldByName("indicator_key").IsNull())
            copy.skipped.push_back({RowSkip::NullKey, cod});
        else if (typeKey)
            ++wouldWrite;
    }
    copy.rowsWritten += wouldWrite;
}

/// Names the reasons of the rows a copy block left out, once the test is committed. Only the
/// reasons depend on it: a failure that leaves the run going leaves them unnamed.
void ExplainLeftOut(TIBSQL& dictionary, const std::vector<BlockRows>& parts, AnalysisCopy& copy) {
    const int written = copy.rowsWritten;
    const std::size_t skippedBefore = copy.skipped.size();
    try {
        for (const BlockRows part : parts)
            MapRows(dictionary, part, copy);
    } catch (const std::exception& error) {
        if (EndsTheRun(error))
            throw;
        copy.skipped.resize(skippedBefore);
    }
    copy.rowsWritten = written;
}

/// Copies the parts, each by one copy block, and returns the rows inserted. A test of more
/// than one part is copied under its savepoint (`savepointSet` then says so), so that a
/// failing part can leave no row of the earlier ones; one part leaves all its rows or none by
/// itself.
int CopyParts(TIBTransaction& patientSide, RunStatements& s, const AnalysisKey& analysis,
              const std::vector<BlockRows>& parts, bool& savepointSet) {
    if (parts.size() > 1) {
        patientSide.ExecuteImmediate(transfer_sql::kSetSavepoint);
        savepointSet = true;
    }
    int written = 0;
    for (const BlockRows part : parts)
        written += RunCopyBlock(s, analysis, part);
    return written;
}

} // namespace

std::optional<AnalysisCopy> CopyAnalysisByBlock(TIBTransaction& patientSide, RunStatements& s,
                                                const AnalysisKey& analysis,
                                                const std::vector<IndicatorRow>& listed,
                                                BlockMode mode, bool& savepointSet) {
    AnalysisCopy copy;
    const std::vector<IndicatorRow> rows = CopiableRows(listed, copy);
    if (rows.empty()) {
        if (!mode.dryRun)
            patientSide.CommitRetaining();
        return copy;
    }
    const std::vector<BlockRows> parts = Parts(rows);
    try {
        if (mode.dryRun) {
            for (const BlockRows part : parts)
                MapRows(s.dictionary, part, copy);
            return copy;
        }
        copy.rowsWritten = CopyParts(patientSide, s, analysis, parts, savepointSet);
    } catch (const std::exception& error) {
        // The caller undoes the parts copied before a failure that ends the run; before the
        // row-by-row copy they are undone here.
        if (EndsTheRun(error))
            throw;
        if (savepointSet)
            patientSide.ExecuteImmediate(transfer_sql::kUndoAnalysis);
        return std::nullopt;
    }
    patientSide.CommitRetaining();
    if (mode.explain && static_cast<std::size_t>(copy.rowsWritten) < rows.size())
        ExplainLeftOut(s.dictionary, parts, copy);
    return copy;
}
