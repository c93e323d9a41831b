#pragma once
// The statement objects of a run, named by what they do in it, and the small steps that
// every copy path takes on them.

#include "transfer/connections.h"
#include "transfer/source_window.h"

#include <string>

/// The statement objects of a run, named by what they do in it.
struct RunStatements {
    explicit RunStatements(TransferConnections& c)
        : source(c.IBSQL4), indicators(c.IBSQL5), patient(c.IBSQL1), dictionary(c.IBSQL3) {}

    TIBSQL& source;     ///< the laboratory's test list, open for the whole run
    TIBSQL& indicators; ///< the indicator results of one test
    TIBSQL& patient;    ///< patient match, duplicate check, result insert
    TIBSQL& dictionary; ///< the patient side's type and indicator look-ups
};

/// Closes the object and gives it a new text; parameters are bound by the caller, then
/// ExecQuery (or ExecSingleRow) runs it.
void SetStatement(TIBSQL& sql, const char* text);

/// Binds the test's card, type code and day to the parameters `nom`, `codis` and
/// `dat_issled`, as the duplicate check and the indicator query name them; in a statement
/// holding several copies of one, to those names followed by `suffix`.
void BindAnalysisKey(TIBSQL& sql, const AnalysisKey& analysis, const std::string& suffix = "");

/// The test as a report names it: "card 10, type code 101, day 2005-03-05".
std::string AnalysisText(const AnalysisKey& analysis);
