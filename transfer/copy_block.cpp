#include "transfer/copy_block.h"

#include "transfer/run_failures.h"
#include "transfer/statements.h"

#include <exception>
#include <string>
#include <vector>

namespace {

/// One statement that copies up to kBlockRows indicator rows of one test: per row, the
/// same look-ups as the row-by-row copy (the first dictionary row with the code, nothing
/// inserted when either key is missing or NULL), done by the server in one exchange. Unused
/// rows are given NULL codes and insert nothing. The values are cast to the columns' own
/// types, so a result the patient column holds always fits. A failure of any row undoes the
/// whole statement, which then leaves no row of the test.
std::string CopyBlockText() {
    std::string rows;
    for (std::size_t i = 0; i < kBlockRows; ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            rows += " union all ";
        rows += "select " + n + " as slot, cast(:codis" + n +
                " as type of column sp_lab_issled.cod) as codis, cast(:cod" + n +
                " as type of column sp_priz_lab_issl.cod) as cod, cast(:result" + n +
                " as type of column lab_issl_bol.result) as result from rdb$database";
    }
    return "insert into lab_issl_bol (nom, n_lissl, n_prlab, date_issled, result) "
           "select cast(:nom as type of column lab_issl_bol.nom), k.type_key, k.indicator_key, "
           "cast(:test_day as type of column lab_issl_bol.date_issled), k.result from ("
           "select r.slot, r.result, "
           "(select first 1 n_lissl from sp_lab_issled where cod = r.codis) as type_key, "
           "(select first 1 n_prlab from sp_priz_lab_issl where cod = r.cod) as indicator_key "
           "from (" +
           rows +
           ") r where r.codis > 0 and r.cod > 0) k "
           "where k.type_key is not null and k.indicator_key is not null order by k.slot";
}

const std::string& CopyBlock() {
    static const std::string text = CopyBlockText();
    return text;
}

/// One indicator row the copy block takes.
struct BlockRow {
    int codis = 0;
    int cod = 0;
    std::string result;
};

/// Reads the test's indicator rows that can be copied (both codes above zero); nothing when
/// there are more than one copy block takes.
std::optional<std::vector<BlockRow>> ReadBlockRows(TIBSQL& indicators,
                                                   const AnalysisKey& analysis) {
    BindAnalysisKey(indicators, analysis);
    indicators.ExecQuery();
    std::vector<BlockRow> rows;
    for (; !indicators.Eof(); indicators.Next()) {
        BlockRow row;
        row.codis = indicators.FieldByName("codis").AsInteger();
        row.cod = indicators.FieldByName("cod").AsInteger();
        if (row.codis <= 0 || row.cod <= 0)
            continue;
        if (rows.size() == kBlockRows)
            return std::nullopt;
        row.result = indicators.FieldByName("result").AsString();
        rows.push_back(std::move(row));
    }
    return rows;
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
    for (std::size_t i = 0; i < kBlockRows; ++i) {
        const std::string n = std::to_string(i);
        TIBXSQLVAR& codis = s.patient.ParamByName("codis" + n);
        TIBXSQLVAR& cod = s.patient.ParamByName("cod" + n);
        TIBXSQLVAR& result = s.patient.ParamByName("result" + n);
        if (i >= rows.size()) {
            codis.SetNull();
            cod.SetNull();
            result.SetNull();
            continue;
        }
        codis.SetInteger(rows[i].codis);
        cod.SetInteger(rows[i].cod);
        if (rows[i].result.empty())
            result.SetNull();
        else
            result.SetString(rows[i].result);
    }
    s.patient.ExecQuery();
    return static_cast<int>(s.patient.InsertedRows());
}

} // namespace

std::optional<int> CopyAnalysisByBlock(TIBTransaction& patientSide, RunStatements& s,
                                       const AnalysisKey& analysis) {
    const std::optional<std::vector<BlockRow>> rows = ReadBlockRows(s.indicators, analysis);
    if (!rows)
        return std::nullopt;
    int inserted = 0;
    if (!rows->empty()) {
        try {
            inserted = RunCopyBlock(s, analysis, *rows);
        } catch (const std::exception& error) {
            if (EndsTheRun(error))
                throw;
            return std::nullopt;
        }
    }
    patientSide.CommitRetaining();
    return inserted;
}
