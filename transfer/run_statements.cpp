#include "transfer/run_statements.h"

#include <cstdio>

void SetStatement(TIBSQL& sql, const char* text) {
    sql.Close();
    sql.SetSQL(text);
}

void BindAnalysisKey(TIBSQL& sql, const AnalysisKey& analysis, const std::string& suffix) {
    sql.ParamByName("nom" + suffix).SetInteger(analysis.nom);
    sql.ParamByName("codis" + suffix).SetInteger(analysis.codis);
    sql.ParamByName("dat_issled" + suffix).SetDate(analysis.day);
}

std::string AnalysisText(const AnalysisKey& analysis) {
    const auto ymd = analysis.day.Ymd();
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return "card " + std::to_string(analysis.nom) + ", type code " +
           std::to_string(analysis.codis) + ", day " + day;
}
