#include "transfer/copy_block.h"

#include "transfer/run_failures.h"
#include "transfer/statements.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

/// One statement that copies up to kBlockRows indicator rows of one test: per row, the
/// same look-ups as the row-by-row copy (the first dictionary row with the code, nothing
/// inserted when either key is missing or NULL), done by the server in one exchange. Unused
/// rows are given NULL codes and insert nothing. The values are cast to the columns' own
/// types, so a result the patient column holds always fits. A failure of any row undoes the
/// whole statement, which then leaves no row of the test.
/// The block's slots as rows (slot, codis, cod and, with results, result), their values
/// the parameters codis<n>, cod<n> and result<n>.
std::string SlotRows(bool withResults) {
    std::string rows;
    for (std::size_t i = 0; i < kBlockRows; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            rows += " union all ";
        rows += "select " + n + " as slot, cast(:codis" + n +
                " as type of column sp_lab_issled.cod) as codis, cast(:cod" + n +
                " as type of column sp_priz_lab_issl.cod) as cod";
        if (withResults)
            rows += ", cast(:result" + n + " as type of column lab_issl_bol.result) as result";
        rows += " from rdb$database";
    }
    return rows;
}

std::string CopyBlockText() {
    return "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
           "select cast(:nom as type of column lab_issl_bol.nom), k.type_key, k.indicator_key, "
           "cast(:test_day as type of column lab_issl_bol.date_issled), k.result from ("
           "select r.slot, r.result, "
           "(select first 1 n_lissl from sp_lab_issled where cod = r.codis) as type_key, "
           "(select first 1 n_prlab from sp_priz_lab_issl where cod = r.cod) as indicator_key "
           "from (" +
           SlotRows(true) +
           ") r where r.codis > 0 and r.cod > 0) k "
           "where k.type_key is not null and k.indicator_key is not null order by k.slot";
}

const std::string& CopyBlock() {
    static const std::string text = CopyBlockText();
    return text;
}

/// What the patient side's dictionaries give for each used slot of a block: the same
/// look-ups as the copy block, each told apart (no row with the code, or a NULL key), without
/// writing anything. It explains the rows a copy block left out, and is a dry run's copy.
std::string RowMappingText() {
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
           SlotRows(false) + ") r where r.codis > 0 and r.cod > 0) k order by k.slot";
}

const std::string& RowMapping() {
    static const std::string text = RowMappingText();
    return text;
}

/// One indicator row the copy block takes.
struct BlockRow {
    int codis = 0;
    int cod = 0;
    std::string result;
};

/// Reads the test's indicator rows that can be copied (both codes above zero) and records
/// the others in `copy`; nothing when there are more than one copy block takes.
std::optional<std::vector<BlockRow>> ReadBlockRows(TIBSQL& indicators, const AnalysisKey& analysis,
                                                   AnalysisCopy& copy) {
    BindAnalysisKey(indicators, analysis);
    indicators.ExecQuery();
    std::vector<BlockRow> rows;
    for (; !indicators.Eof(); indicators.Next()) {
        ++copy.rowsListed;
        BlockRow row;
        row.codis = indicators.FieldByName("codis").AsInteger();
        row.cod = indicators.FieldByName("cod").AsInteger();
        if (row.codis <= 0 || row.cod <= 0) {
            copy.skipped.push_back({RowSkip::CodeNotAboveZero, row.cod});
            continue;
        }
        if (rows.size() == kBlockRows)
            return std::nullopt;
        row.result = indicators.FieldByName("result").AsString();
        rows.push_back(std::move(row));
    }
    return rows;
}

/// Binds the codes of the rows to the slots `codis<n>` and `cod<n>`; unused slots get NULL.
void BindSlotCodes(TIBSQL& sql, const std::vector<BlockRow>& rows) {
    for (std::size_t i = 0; i < kBlockRows; ++i) {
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
int RunCopyBlock(RunStatements& s, const AnalysisKey& analysis, const std::vector<BlockRow>& rows) {
    // The row-by-row look-ups stay prepared for the row-by-row copy, whatever the tests
    // of a run need.
    for (const char* lookup : {transfer_sql::kTypeLookup, transfer_sql::kIndicatorLookup}) {
        SetStatement(s.dictionary, lookup);
        s.dictionary.Prepare();
    }
    SetStatement(s.patient, CopyBlock().c_str());
    s.patient.ParamByName("nom").SetInteger(analysis.nom);
    s.patient.ParamByName("test_day").SetDate(analysis.day);
    BindSlotCodes(s.patient, rows);
    for (std::size_t i = 0; i < kBlockRows; ++i) {
        TIBXSQLVAR& result = s.patient.ParamByName("result" + std::to_string(i));
        if (i >= rows.size() || rows[i].result.empty())
            result.SetNull();
        else
            result.SetString(rows[i].result);
    }
    s.patient.ExecQuery();
    return static_cast<int>(s.patient.InsertedRows());
}

/// Asks the row mapping for the rows and records in `copy` what each would give: the rows
/// that would be inserted, and the others with their reason.
void MapRows(TIBSQL& dictionary, const std::vector<BlockRow>& rows, AnalysisCopy& copy) {
    SetStatement(dictionary, RowMapping().c_str());
    BindSlotCodes(dictionary, rows);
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
    copy.rowsWritten = wouldWrite;
}

/// Names the reasons of the rows a copy block left out, once the test is committed. Only the
/// reasons depend on it: a failure that leaves the run going leaves them unnamed.
void ExplainLeftOut(TIBSQL& dictionary, const std::vector<BlockRow>& rows, AnalysisCopy& copy) {
    const int written = copy.rowsWritten;
    const std::size_t skippedBefore = copy.skipped.size();
    try {
        MapRows(dictionary, rows, copy);
    } catch (const std::exception& error) {
        if (EndsTheRun(error))
            throw;
        copy.skipped.resize(skippedBefore);
    }
    copy.rowsWritten = written;
}

} // namespace

std::optional<AnalysisCopy> CopyAnalysisByBlock(TIBTransaction& patientSide, RunStatements& s,
                                                const AnalysisKey& analysis, BlockMode mode) {
    AnalysisCopy copy;
    const std::optional<std::vector<BlockRow>> rows = ReadBlockRows(s.indicators, analysis, copy);
    if (!rows)
        return std::nullopt;
    if (rows->empty()) {
        if (!mode.dryRun)
            patientSide.CommitRetaining();
        return copy;
    }
    try {
        if (mode.dryRun) {
            MapRows(s.dictionary, *rows, copy);
            return copy;
        }
        copy.rowsWritten = RunCopyBlock(s, analysis, *rows);
    } catch (const std::exception& error) {
        if (EndsTheRun(error))
            throw;
        return std::nullopt;
    }
    patientSide.CommitRetaining();
    if (mode.explain && static_cast<std::size_t>(copy.rowsWritten) < rows->size())
        ExplainLeftOut(s.dictionary, *rows, copy);
    return copy;
}
