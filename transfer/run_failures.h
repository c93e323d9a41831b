#pragma once
// Failures that end a run rather than one test's copy, and the undo of a failed test.

#include "ibx/transaction.h"

#include <exception>
#include <string>

/// Whether a failure cannot be about the one test being copied: the connection lost, the
/// database shut down, an I/O error (a full disk among them), a damaged database, the
/// server out of memory or the request cancelled. Every later test would fail the same way,
/// so the run ends with the server's own message instead of a line per test. Classified by
/// the engine codes of the status vector, not by the text.
bool EndsTheRun(const std::exception& failure) noexcept;

/// Raises EIBInterBaseError with `message`, carrying the SQLCODE and engine codes of `cause`
/// when it is an EIBError, so that the failure is still classified by its codes.
[[noreturn]] void RaiseWithCodesOf(const std::exception& cause, const std::string& message);

/// Undoes a failed test's rows with `undoStatement` (a rollback to the test's savepoint).
/// When the undo itself fails, the patient-side transaction is rolled back, since only this
/// test's rows are uncommitted at that point (every earlier test was committed retaining)
/// while a commit, which is how a transaction ends when nobody asks, would keep half a
/// test. It then raises an error saying so, unless `failure` ends the run anyway, in which
/// case the caller reports `failure` itself.
void UndoFailedAnalysis(TIBTransaction& patientSide, const std::string& undoStatement,
                        const std::string& testText, const std::exception& failure);
