#include "transfer/analysis_guard.h"

#include "ibx/errors.h"
#include "transfer/run_failures.h"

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
    WaitBounded([this] { transaction_.StartTransaction(); },
                "the patient database's test-type dictionary sp_lab_issled, which another copy "
                "of laboratory results (or a writer of that dictionary) holds",
                "before " + where);
    takenAt_ = std::chrono::steady_clock::now();
}

void TAnalysisGuard::WaitBounded(const std::function<void()>& call, const std::string& waitedFor,
                                 const std::string& stopped) const {
    try {
        call();
    } catch (const std::exception& error) {
        if (!IsLockWaitPastItsBound(error))
            throw;
        RaiseWithCodesOf(error, "Waited " + std::to_string(lockTimeout_) + " s for " + waitedFor +
                                    "; the run stopped " + stopped + "\n" + error.what());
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
