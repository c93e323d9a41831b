#include "transfer/analysis_guard.h"

#include "ibx/errors.h"

#include <algorithm>

TAnalysisGuard::TAnalysisGuard(TIBDatabase& patientDatabase, int lockTimeout)
    : lockTimeout_(std::max(1, lockTimeout)) {
    transaction_.SetDefaultDatabase(&patientDatabase);
    transaction_.Params = {"read_committed",
                           "no_rec_version",
                           "wait",
                           "lock_timeout=" + std::to_string(lockTimeout_),
                           "lock_write=SP_LAB_ISSLED",
                           "protected"};
}

void TAnalysisGuard::Take(const std::string& where) {
    if (transaction_.Active())
        return;
    try {
        transaction_.StartTransaction();
        takenAt_ = std::chrono::steady_clock::now();
    } catch (const EIBError& error) {
        if (!IsLockWaitPastItsBound(error))
            throw;
        throw EIBInterBaseError(
            "Waited " + std::to_string(lockTimeout_) +
                " s for the patient database's test-type dictionary sp_lab_issled, which "
                "another copy of laboratory results (or a writer of that dictionary) holds; the "
                "run stopped before " +
                where + "\n" + error.what(),
            error.SQLCode(), error.IBErrorCode(), error.Codes());
    }
}

void TAnalysisGuard::Release() {
    if (transaction_.Active())
        transaction_.Commit();
}

void TAnalysisGuard::ReleaseWhenDue() {
    if (transaction_.Active() && std::chrono::steady_clock::now() - takenAt_ >= kLongestHold)
        transaction_.Commit();
}

bool IsLockWaitPastItsBound(const std::exception& error) noexcept {
    const auto* ib = dynamic_cast<const EIBError*>(&error);
    return ib != nullptr && (ib->HasCode(isc_lock_timeout) ||
                             (ib->HasCode(isc_deadlock) && ib->HasCode(isc_read_conflict)));
}
