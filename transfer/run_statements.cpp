/*
 * Gives a shared statement object its text, then binds a test's key by parameter name, so
 * SetStatement must come before BindAnalysisKey; the same key is also worded for messages.
 */
#include "transfer/run_statements.h"

#include "transfer/iso_day.h"

void SetStatement(TIBSQL& sql, const char* text) {
    sql.Close();
    sql.SetSQL(text);
}

void BindAnalysisKey(TIBSQL& sql, const AnalysisKey& analysis, const std::string& suffix) {
    // With suffix "2" the three names become nom2, codis2 and dat_issled2.
    sql.ParamByName("nom" + suffix).SetInteger(analysis.nom);
    sql.ParamByName("codis" + suffix).SetInteger(analysis.codis);
    sql.ParamByName("dat_issled" + suffix).SetDate(analysis.day);
}

std::string AnalysisText(const AnalysisKey& analysis) {
    return "card " + std::to_string(analysis.nom) + ", type code " +
           std::to_string(analysis.codis) + ", day " + IsoDay(analysis.day.Ymd());
}
