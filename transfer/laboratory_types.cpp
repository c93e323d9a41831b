/*
 * Reads the laboratory's type dictionary for display and collects one card's tests whose type is
 * missing from it. Both functions run on the statement object the caller passes, replacing its
 * text and closing it after the last row. They differ on failure: the names may be given up, while
 * an error in the test query goes to the caller.
 */
#include "transfer/laboratory_types.h"

#include "transfer/date_filter.h"
#include "transfer/run_failures.h"
#include "transfer/run_statements.h"
#include "transfer/statements.h"

#include <exception>

std::map<int, std::string> ReadLabTypeNames(TIBSQL& laboratory) {
    // emplace keeps the entry already there, so later rows with the same code change nothing.
    std::map<int, std::string> names;
    try {
        SetStatement(laboratory, transfer_sql::kLabTypeNames);
        // A type without a code names no test: a NULL code reads 0, which is another type's.
        for (laboratory.ExecQuery(); !laboratory.Eof(); laboratory.Next())
            if (const TIBXSQLVAR& code = laboratory.FieldByName("cod"); !code.IsNull())
                names.emplace(code.AsInteger(), laboratory.FieldByName("name").AsString());
        laboratory.Close();
    } catch (const std::exception& error) {
        // An error that ends the run must reach the caller; any other standard exception costs
        // just the names.
        if (EndsTheRun(error))
            throw;
        laboratory.Close();
        // Names read before the failure are dropped too, so the caller gets the whole dictionary
        // or none of it.
        names.clear();
    }
    return names;
}

std::vector<ExaminedAnalysis> LabTypeUnknownTests(TIBSQL& laboratory,
                                                  const TransferOptions& options, int card) {
    SetDateFilterStatement(laboratory, options,
                           {transfer_sql::kLabTypeUnknownPeriod,
                            transfer_sql::kLabTypeUnknownServerToday,
                            transfer_sql::kLabTypeUnknownDays});
    // Bound after the call above, because that call sets the statement text this parameter belongs
    // to.
    laboratory.ParamByName("nom").SetInteger(card);
    std::vector<ExaminedAnalysis> tests;
    for (laboratory.ExecQuery(); !laboratory.Eof(); laboratory.Next()) {
        ExaminedAnalysis test;
        test.Nom = card;
        test.Day = laboratory.FieldByName("dat_issled").AsDate().Ymd();
        test.Outcome = AnalysisOutcome::LabTypeUnknown;
        const TIBXSQLVAR& type = laboratory.FieldByName("n_lissl");
        // A NULL type gets its own message, as there is no code to show.
        test.Message = type.IsNull() ? "the laboratory recorded no type for this test"
                                     : "the laboratory's type " + type.AsString() +
                                           " is not in its own type dictionary";
        tests.push_back(std::move(test));
    }
    laboratory.Close();
    return tests;
}
