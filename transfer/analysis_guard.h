#pragma once
// The guard that keeps two runs from copying one test twice: a short transaction on the
// patient database that reserves the test-type dictionary while a run checks and copies
// a few tests.

#include "ibx/database.h"
#include "ibx/transaction.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

/// One guard per run, taken by the first test that reaches the duplicate check and held
/// from there through that test's commit (or its undo). It is kept over the tests that
/// follow, while it has been held less than kLongestHold, so that a run pays for taking and
/// releasing it once per handful of tests rather than twice per test: each costs one
/// exchange with the server. Another run, or a writer of the dictionary, therefore waits
/// for a quarter of a second and one test's copy at most.
///
/// Why a reservation of sp_lab_issled: a run copying the same day into the same patient
/// database (the other program, another machine, another process on shared embedded files)
/// takes the same reservation, so the second run's duplicate check can only run once the
/// first run's test is committed, and then sees it. The role the programs act in may only
/// read that dictionary, yet may reserve it; readers are not held up by the reservation,
/// writers of the dictionary wait as long as another run does (see above), and writers of
/// results (lab_issl_bol) not at all.
///
/// The guard transaction is read committed without record versions, and it waits: the
/// duplicate check run in it waits for another connection's uncommitted result of the same
/// card and day to be committed or undone instead of reading past it. What is asked ahead
/// about the tests to come is asked beside it, in a transaction that reads the same way but
/// never waits (LookAhead): a test that another connection holds is waited for once, in its
/// own turn, and all the waiting for one test (for the reservation, for its results) shares
/// one bound of LockTimeout.
class TAnalysisGuard {
public:
    /// `lockTimeout`: seconds the waits of one test may last in all before the run ends with
    /// an error, measured on a steady clock. The patient database's ServerTimeout is read here.
    TAnalysisGuard(TIBDatabase& patientDatabase, int lockTimeout);

    /// How long the guard is kept over the tests that follow the one that took it.
    static constexpr std::chrono::milliseconds kLongestHold{250};

    /// Called as each test begins: the bound on its waits starts with the first of them.
    void NewTest() noexcept { testWaitStart_.reset(); }
    /// Starts the guard transaction unless it is held already, waiting for another run's
    /// test, and the look-ahead transaction unless it is active; on a wait past the bound
    /// raises EIBInterBaseError saying what it waited for, `where` naming the test.
    void Take(const std::string& where);
    /// Runs `call`, which may wait for a lock another connection holds (starting the guard,
    /// a statement in the guard transaction), handing it the seconds to ask Firebird for.
    /// The bound is the current test's: LockTimeout from the start of its first wait. A lock
    /// wait that Firebird ends before the bound has passed on this side's clock is tried
    /// again; one past the bound raises EIBInterBaseError "Waited 1.3 s (LockTimeout 1 s) for
    /// `waitedFor`; the run stopped `stopped`", the seconds counted from the test's first
    /// wait, followed by the server's own message and carrying its codes.
    void WaitBounded(const std::function<void(int firebirdSeconds)>& call,
                     const std::string& waitedFor, const std::string& stopped);
    /// Commits the guard transaction and the look-ahead transaction, when they are active.
    /// Called before anything that may wait for a person (a failure report, the end message)
    /// and at the end of a run.
    void Release();
    /// Called after each test: releases the guard once it has been held for kLongestHold.
    void ReleaseWhenDue();

    TIBTransaction& Transaction() noexcept { return transaction_; }
    /// Started with the reservation and ended by Release: read only, read committed without record
    /// versions like the guard transaction, so it sees what the guard sees, but it does not
    /// wait. A statement in it that meets another connection's uncommitted row fails at once
    /// (and what it asked is then asked again in the guard transaction, within the bound).
    TIBTransaction& LookAhead() noexcept { return lookAhead_; }

    /// Names the current hold of the reservation: a number that differs for each time it is
    /// taken, 0 while it is not held. What the run read in the guard transaction about other
    /// runs' copies stands as long as the hold it was read in lasts.
    unsigned long long Hold() const noexcept { return transaction_.Active() ? holds_ : 0; }

private:
    /// What to ask Firebird for with `left` of the bound to go.
    int FirebirdSeconds(std::chrono::steady_clock::duration left) const noexcept;

    int lockTimeout_;
    int serverTimeout_; ///< the patient connection's bound on one call; 0: none
    TIBTransaction transaction_;
    TIBTransaction lookAhead_;
    std::chrono::steady_clock::time_point takenAt_;
    /// When the current test's first wait began; unset before it.
    std::optional<std::chrono::steady_clock::time_point> testWaitStart_;
    unsigned long long holds_ = 0; ///< times the reservation has been taken
};

/// Whether a failure is a lock wait that passed its bound (lock time-out, or a read of
/// another transaction's uncommitted row in a waiting transaction).
bool IsLockWaitPastItsBound(const std::exception& error) noexcept;
