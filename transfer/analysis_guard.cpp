#include "transfer/analysis_guard.h"

#include "ibx/errors.h"
#include "transfer/run_failures.h"

#include <algorithm>
#include <cstdio>

namespace {

/// "1.3": seconds waited, as a message gives them.
std::string SecondsText(std::chrono::steady_clock::duration waited) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(waited).count());
    return text;
}

/// A lock wait that Firebird ended sooner than this was no timed wait (a deadlock it found),
/// and is not waited out again.
constexpr std::chrono::milliseconds kShortestTimedWait{100};

} // namespace

TAnalysisGuard::TAnalysisGuard(TIBDatabase& patientDatabase, int lockTimeout)
    : lockTimeout_(std::max(1, lockTimeout)), serverTimeout_(patientDatabase.ServerTimeout) {
    transaction_.SetDefaultDatabase(&patientDatabase);
    lookAhead_.SetDefaultDatabase(&patientDatabase);
    lookAhead_.Params = {"read", "read_committed", "no_rec_version", "nowait"};
}

void TAnalysisGuard::Take(const std::string& where) {
    if (transaction_.Active())
        return;
    if (!lookAhead_.Active())
        lookAhead_.StartTransaction();
    WaitBounded(
        [this](int firebirdSeconds) {
            transaction_.Params = {"read_committed",
                                   "no_rec_version",
                                   "wait",
                                   "lock_timeout=" + std::to_string(firebirdSeconds),
                                   "lock_write=SP_LAB_ISSLED",
                                   "protected"};
            transaction_.StartTransaction();
        },
        "the patient database's test-type dictionary sp_lab_issled, which another copy of "
        "laboratory results (or a writer of that dictionary) holds",
        "before " + where);
    takenAt_ = std::chrono::steady_clock::now();
    ++holds_;
}

int TAnalysisGuard::FirebirdSeconds(std::chrono::steady_clock::duration left) const noexcept {
    // Firebird counts a lock wait in whole seconds from a tick of its own, so a bound of N
    // ends after N-1 to N seconds: it is asked for one second more, and the wait measured here.
    const auto whole = std::chrono::ceil<std::chrono::seconds>(left).count();
    int seconds = static_cast<int>(std::max<decltype(whole)>(whole, 0)) + 1;
    // One call may not outlast ServerTimeout, which ends the process.
    if (serverTimeout_ > 1)
        seconds = std::min(seconds, serverTimeout_ - 1);
    return seconds;
}

void TAnalysisGuard::WaitBounded(const std::function<void(int firebirdSeconds)>& call,
                                 const std::string& waitedFor, const std::string& stopped) {
    using Clock = std::chrono::steady_clock;
    if (!testWaitStart_)
        testWaitStart_ = Clock::now();
    const Clock::time_point start = *testWaitStart_;
    const Clock::time_point bound = start + std::chrono::seconds(lockTimeout_);
    for (;;) {
        const Clock::time_point attempt = Clock::now();
        try {
            call(FirebirdSeconds(bound - attempt));
            return;
        } catch (const std::exception& error) {
            if (!IsLockWaitPastItsBound(error))
                throw;
            const Clock::time_point now = Clock::now();
            // Firebird ended its wait before the bound: the lock is asked for again.
            if (now < bound && now - attempt >= kShortestTimedWait)
                continue;
            RaiseWithCodesOf(error, "Waited " + SecondsText(now - start) + " s (LockTimeout " +
                                        std::to_string(lockTimeout_) + " s) for " + waitedFor +
                                        "; the run stopped " + stopped + "\n" + error.what());
        }
    }
}

void TAnalysisGuard::Release() {
    if (transaction_.Active())
        transaction_.Commit();
    if (lookAhead_.Active())
        lookAhead_.Commit();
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
