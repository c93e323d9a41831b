#pragma once
// The laboratory's tests of a run's date filter: the statement chosen for the filter, its
// days bound.

#include "ibx/sql.h"
#include "transfer/transfer.h"

/// The statement texts of one query, one per date filter; each names its days as the test
/// list does (:FirstDay, :LastDay; the listed days also :Mask and :MaskStart).
struct DateFilterTexts {
    const char* period;
    const char* serverToday;
    const char* days;
};

/// Closes `sql`, gives it the text of the options' date filter and binds its days; the caller
/// binds anything else and executes it.
void SetDateFilterStatement(TIBSQL& sql, const TransferOptions& options,
                            const DateFilterTexts& texts);
