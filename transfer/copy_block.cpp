#include "transfer/copy_block.h"

#include "transfer/run_failures.h"
#include "transfer/run_statements.h"
#include "transfer/statements.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

/// The number of slots of the block that takes `rows` rows: the smallest that holds them
/// (the largest for each part of a test larger still).
std::size_t BlockSize(std::size_t rows) {
    for (const std::size_t size : kBlockSizes)
        if (rows <= size)
            return size;
    return kLargestBlockRows;
}

/// The texts `Text(size)` builds, one per size, built once so that the statement object
/// finds each prepared.
template <std::string (*Text)(std::size_t)> const std::string& OfSize(std::size_t size) {
    static_assert(std::size(kBlockSizes) == 3);
    static const std::string texts[] = {Text(kBlockSizes[0]), Text(kBlockSizes[1]),
                                        Text(kBlockSizes[2])};
    for (std::size_t i = 0; i < std::size(kBlockSizes); ++i)
        if (kBlockSizes[i] == size)
            return texts[i];
    return texts[std::size(kBlockSizes) - 1];
}

/// Statements that set `c` and `r` to the indicator code and the result of slot `k`, for `k`
/// from `first` to `last - 1`: a tree of comparisons, so that finding a slot takes as many
/// steps as the size has bits, and the text grows with the slots only once.
std::string PickSlot(std::size_t first, std::size_t last) {
    if (last - first == 1) {
        const std::string n = std::to_string(first);
        return "c = c" + n + "; r = r" + n + ";";
    }
    const std::size_t middle = first + (last - first) / 2;
    return "if (k < " + std::to_string(middle) + ") then begin " + PickSlot(first, middle) +
           " end else begin " + PickSlot(middle, last) + " end";
}

/// One statement that copies up to `size` indicator rows of one test and tells how many it
/// inserted, in one exchange (the server reports a block with outputs as a select, so the
/// count is its one row). Its parameters, by place: the card, the day, the test's type code,
/// the number of rows used, then the indicator code and result of each slot. Per row, the
/// same look-ups as the row-by-row copy, done by the server: the first dictionary row with
/// the code (the first a loop over them meets, which costs less than a singleton select),
/// nothing inserted when either key is missing or NULL. Every row of a test has the test's
/// type code, so the type is looked up once. The values are declared with the columns' own
/// types, so a result the patient column holds always fits. A failure of any row undoes the
/// whole statement, which then leaves no row of the test.
///
/// `committed`: the block commits the test itself, in an autonomous transaction that ends
/// with the block (one exchange less per test than a commit of the run's transaction after
/// it); a failure rolls that transaction back. Otherwise the rows stay in the run's
/// transaction, for a test copied in parts under one savepoint.
std::string CopyBlockText(std::size_t size, bool committed) {
    std::string inputs = "nom type of column lab_issl_bol.nom = :nom, "
                         "d type of column lab_issl_bol.date_issled = :d, "
                         "ct type of column sp_lab_issled.cod = :ct, m integer = :m";
    for (std::size_t i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        inputs += ", c" + n + " type of column sp_priz_lab_issl.cod = :c" + n;
        inputs += ", r" + n + " type of column lab_issl_bol.result = :r" + n;
    }
    const std::string copy =
        "for select n_lissl from sp_lab_issled where cod = :ct into t do leave; "
        "if (t is not null) then while (k < m) do begin " +
        PickSlot(0, size) +
        " i = null; "
        "for select n_prlab from sp_priz_lab_issl where cod = :c into i do leave; "
        "if (i is not null) then begin "
        "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
        "values (:nom, :t, :i, :d, :r); "
        "inserted = inserted + 1; end "
        "k = k + 1; end";
    return "execute block (" + inputs +
           ") returns (inserted integer) as "
           "declare k integer = 0; "
           "declare c type of column sp_priz_lab_issl.cod; "
           "declare r type of column lab_issl_bol.result; "
           "declare t type of column sp_lab_issled.n_lissl; "
           "declare i type of column sp_priz_lab_issl.n_prlab; "
           "begin inserted = 0; " +
           (committed ? "in autonomous transaction do begin " + copy + " end " : copy + " ") +
           "suspend; end";
}
std::string CommittedCopyBlockText(std::size_t size) {
    return CopyBlockText(size, true);
}
std::string PartCopyBlockText(std::size_t size) {
    return CopyBlockText(size, false);
}

/// The places of the copy block's parameters.
constexpr int kBlockNom = 0, kBlockDay = 1, kBlockTypeCode = 2, kBlockRowsUsed = 3;
int SlotCode(std::size_t slot) {
    return 4 + 2 * static_cast<int>(slot);
}
int SlotResult(std::size_t slot) {
    return 5 + 2 * static_cast<int>(slot);
}

/// What the patient side's dictionaries give for each used slot of a block: the same
/// look-ups as the copy block, each told apart (no row with the code, or a NULL key), without
/// writing anything. It explains the rows a copy block left out, and is a dry run's copy.
/// Its parameters, by place: the type code and the indicator code of each slot.
std::string RowMappingText(std::size_t size) {
    std::string rows;
    for (std::size_t i = 0; i < size; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            rows += " union all ";
        rows += "select " + n + " as slot, cast(:codis" + n +
                " as type of column sp_lab_issled.cod) as codis, cast(:cod" + n +
                " as type of column sp_priz_lab_issl.cod) as cod from rdb$database";
    }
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
           rows + ") r where r.codis > 0 and r.cod > 0) k order by k.slot";
}

/// The rows of one block: a part of a test's rows that can be copied.
using BlockRows = std::span<const IndicatorRow>;

/// The test's rows that can be copied (both codes above zero); the others are recorded in
/// `copy`. Every row the indicator query delivers has the test's type code.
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

/// The rows in parts that one block each takes: one part for a test the largest block takes.
std::vector<BlockRows> Parts(const std::vector<IndicatorRow>& rows) {
    std::vector<BlockRows> parts;
    const BlockRows all(rows);
    for (std::size_t at = 0; at < all.size(); at += kLargestBlockRows)
        parts.push_back(all.subspan(at, std::min(kLargestBlockRows, all.size() - at)));
    return parts;
}

/// Copies the rows by one copy block, committed by itself or left in the run's transaction;
/// returns the number inserted. Slots past the rows keep the NULL every parameter starts with.
int RunCopyBlock(RunStatements& s, const AnalysisKey& analysis, BlockRows rows, bool committed) {
    // The row-by-row look-ups stay prepared for the row-by-row copy, whatever the tests
    // of a run need.
    for (const char* lookup : {transfer_sql::kTypeLookup, transfer_sql::kIndicatorLookup}) {
        SetStatement(s.dictionary, lookup);
        s.dictionary.Prepare();
    }
    TIBSQL& block = s.patient;
    const std::size_t size = BlockSize(rows.size());
    SetStatement(
        block, (committed ? OfSize<CommittedCopyBlockText>(size) : OfSize<PartCopyBlockText>(size))
                   .c_str());
    block.Param(kBlockNom).SetInteger(analysis.nom);
    block.Param(kBlockDay).SetDate(analysis.day);
    block.Param(kBlockTypeCode).SetInteger(analysis.codis);
    block.Param(kBlockRowsUsed).SetInteger(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        block.Param(SlotCode(i)).SetInteger(rows[i].cod);
        if (!rows[i].result.empty())
            block.Param(SlotResult(i)).SetString(rows[i].result);
    }
    // The count comes back with the execute itself.
    block.ExecSingleRow();
    return block.FieldByName("inserted").AsInteger();
}

/// Asks the row mapping for the rows and records in `copy` what each would give: the rows
/// that would be inserted (added to its count), and the others with their reason.
void MapRows(TIBSQL& dictionary, BlockRows rows, AnalysisCopy& copy) {
    SetStatement(dictionary, OfSize<RowMappingText>(BlockSize(rows.size())).c_str());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        dictionary.Param(2 * static_cast<int>(i)).SetInteger(rows[i].codis);
        dictionary.Param(2 * static_cast<int>(i) + 1).SetInteger(rows[i].cod);
    }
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

/// Copies the parts, each by one copy block, and returns the rows inserted. A test of one
/// part is copied and committed by its block, all its rows or none. A test of more than one
/// part is copied under its savepoint (`savepointSet` then says so), so that a failing part
/// can leave no row of the earlier ones; the caller commits it.
int CopyParts(TIBTransaction& patientSide, RunStatements& s, const AnalysisKey& analysis,
              const std::vector<BlockRows>& parts, bool& savepointSet) {
    if (parts.size() == 1)
        return RunCopyBlock(s, analysis, parts.front(), true);
    patientSide.ExecuteImmediate(transfer_sql::kSetSavepoint);
    savepointSet = true;
    int written = 0;
    for (const BlockRows part : parts)
        written += RunCopyBlock(s, analysis, part, false);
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
    // The block looks the type up once, by the test's code, which every row carries.
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const IndicatorRow& row) { return row.codis != analysis.codis; }))
        return std::nullopt;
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
    if (savepointSet)
        patientSide.CommitRetaining();
    if (mode.explain && static_cast<std::size_t>(copy.rowsWritten) < rows.size())
        ExplainLeftOut(s.dictionary, parts, copy);
    return copy;
}
