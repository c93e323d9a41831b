#include "transfer/run_failures.h"

#include "ibx/errors.h"

#include <algorithm>
#include <array>

namespace {

// Engine codes that say the database or the server is in trouble, whatever the statement,
// beside the connection being gone (ibx::IsConnectionLoss). A constraint, a conversion or a
// lock conflict on one row is none of them.
constexpr std::array kRunEndingCodes = {
    // input and output, a full disk among them
    isc_io_error, isc_io_read_err, isc_io_write_err, isc_io_open_err, isc_io_create_err,
    isc_io_close_err, isc_io_access_err, isc_io_32bit_exceeded_err, isc_sys_request,
    // a damaged database, the engine itself
    isc_bug_check, isc_db_corrupt, isc_badpage, isc_bad_checksum, isc_no_lock_mgr,
    isc_lock_dir_access, isc_virmemexh, isc_sort_err, isc_sort_mem_err,
    // a request cancelled, by a watchdog or an administrator
    isc_cancelled};

/// Rolls the transaction back; when even that fails, ends it by a rollback all the same,
/// never by the commit a forced end would try first.
void RollBackQuietly(TIBTransaction& transaction) noexcept {
    try {
        transaction.Rollback();
        return;
    } catch (...) {
    }
    transaction.ForceRollback();
}

} // namespace

bool EndsTheRun(const std::exception& failure) noexcept {
    const auto* error = dynamic_cast<const EIBError*>(&failure);
    if (error == nullptr)
        return false;
    return ibx::IsConnectionLoss(*error) ||
           std::any_of(kRunEndingCodes.begin(), kRunEndingCodes.end(),
                       [error](long code) { return error->HasCode(code); });
}

void UndoFailedAnalysis(TIBTransaction& patientSide, const std::string& undoStatement,
                        const std::string& testText, const std::exception& failure) {
    try {
        patientSide.ExecuteImmediate(undoStatement);
        return;
    } catch (const std::exception& undoFailure) {
        RollBackQuietly(patientSide);
        if (EndsTheRun(failure))
            return;
        const std::string message =
            "The rows of a failed test (" + testText +
            ") could not be undone, so the patient side's uncommitted work, that test's rows "
            "alone, was rolled back and the run stopped: " +
            undoFailure.what() + "\nThe test had failed with: " + failure.what();
        RaiseWithCodesOf(undoFailure, message);
    }
}

void RaiseWithCodesOf(const std::exception& cause, const std::string& message) {
    if (const auto* error = dynamic_cast<const EIBError*>(&cause))
        throw EIBInterBaseError(message, error->SQLCode(), error->IBErrorCode(), error->Codes());
    throw EIBInterBaseError(message, 0, 0);
}
