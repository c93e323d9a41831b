#include "ibx/watchdog.h"

#include "platform/error_report.h"
#include "platform/file_io.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ibx {
namespace {

void ReportAndExit(const std::string& reportText) noexcept {
    WriteAndExit(reportText);
}

std::atomic<ServerTimeoutHandler> handler{&ReportAndExit};

/// The unhandled-error report of a wait that passed its bound. The address is that of the
/// code that made the waiting call (another thread's), so it is looked up from the caller's
/// return address rather than from a throw, which never happens.
std::string TimeoutReportText(const std::string& message, const void* caller) {
    const platform::RaiseSite site = platform::CodeSiteOf(caller);
    return platform::UnhandledErrorText("EIBInterBaseError", site.module, site.offset, message);
}

using Clock = std::chrono::steady_clock;

/// Deadlines are kept as nanoseconds of the steady clock, which are above 0 from boot on.
long long Nanoseconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}
constexpr long long kSecond = 1'000'000'000;
constexpr long long kNever = std::numeric_limits<long long>::max();
/// A slot's deadline when no call of its thread is armed.
constexpr long long kDisarmed = 0;
/// A slot's deadline while the watching thread takes the report of its passed bound.
constexpr long long kClaimed = -1;

/// The call one thread has armed. Arming and disarming are plain atomic operations on the
/// owning thread, so that a call costs neither a lock nor a wake-up of the watching thread;
/// that thread looks at the slot only when the earliest deadline it can have has come.
///
/// The report (and the caller's address) is written by the owning thread while nothing is
/// armed, and read by the watching thread only after it has claimed a passed deadline by
/// replacing it with kClaimed; the owner, disarming, waits while that read lasts. So the
/// report is never read while it changes, nor once the guard of its call has gone.
struct Slot {
    std::atomic<long long> deadline{kDisarmed};
    /// The bound of the last call armed: no call of this thread can pass its bound sooner
    /// than that after the watching thread found it disarmed. A call armed with a smaller
    /// bound wakes the watching thread (Kick).
    std::atomic<int> seconds{0};
    std::atomic<bool> reading{false}; ///< the watching thread reads the report

    std::string report;
    const void* caller = nullptr;
    /// The database and bound the report was made for, so that it is made once, not per call.
    std::string reportDatabase;
    int reportSeconds = 0;
    bool reportOfDatabase = false;
};

/// The slots of every thread that has armed a call, and the one thread that watches them,
/// started with the first.
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    void Register(Slot& slot) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            // The process's second thread: it ends the process by _exit (WriteAndExit) once a
            // bound passes; only DailyTransfer sets its own handler (daily/main.cpp).
            thread_ = std::thread([this] { Watch(); });
        slots_.push_back(&slot);
        kicked_ = true;
        wake_.notify_one();
    }

    void Unregister(Slot& slot) noexcept {
        std::lock_guard lock(mutex_);
        slots_.erase(std::remove(slots_.begin(), slots_.end(), &slot), slots_.end());
    }

    /// Makes the watching thread look at the slots again now: a deadline may have come
    /// earlier than the one it sleeps until.
    void Kick() {
        {
            std::lock_guard lock(mutex_);
            kicked_ = true;
        }
        wake_.notify_one();
    }

private:
    Watchdog() = default;
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

    /// Claims the slot's passed deadline and makes its report; nothing when its call has
    /// returned meanwhile (or another has been armed).
    static std::optional<std::string> Claim(Slot& slot, long long deadline) {
        slot.reading.store(true);
        std::optional<std::string> report;
        if (slot.deadline.compare_exchange_strong(deadline, kClaimed))
            report = TimeoutReportText(slot.report, slot.caller);
        slot.reading.store(false);
        return report;
    }

    void Watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // A kick from here on finds the slots as this look does, or wakes it again.
            kicked_ = false;
            const long long now = Nanoseconds(Clock::now());
            long long wakeAt = kNever;
            std::optional<std::string> report;
            for (Slot* slot : slots_) {
                const long long deadline = slot->deadline.load();
                if (deadline == kDisarmed)
                    wakeAt = std::min(wakeAt, now + slot->seconds.load() * kSecond);
                else if (deadline > now)
                    wakeAt = std::min(wakeAt, deadline);
                else if (deadline != kClaimed && !(report = Claim(*slot, deadline)))
                    wakeAt = now; // the slot changed while it was looked at: look again
                if (report)
                    break;
            }
            if (report) {
                lock.unlock();
                handler.load()(*report); // ends the process
                lock.lock();
                continue;
            }
            const auto woken = [this] { return kicked_ || stop_; };
            if (wakeAt == kNever)
                wake_.wait(lock, woken);
            else
                wake_.wait_until(lock, Clock::time_point(std::chrono::nanoseconds(wakeAt)), woken);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Slot*> slots_;
    bool kicked_ = false;
    bool stop_ = false;
    std::thread thread_;
};

/// This thread's slot, registered with the watchdog at its first armed call and removed when
/// the thread ends.
class ThreadSlot {
public:
    ThreadSlot() { Watchdog::Instance().Register(slot_); }
    ~ThreadSlot() { Watchdog::Instance().Unregister(slot_); }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    Slot& Get() noexcept { return slot_; }

private:
    Slot slot_;
};

Slot& CurrentSlot() {
    thread_local ThreadSlot slot;
    return slot.Get();
}

/// Arms the slot for a call of `seconds`, its report made by `fill` unless `current` says
/// the report it holds is the one. Returns false when a call of this thread is armed already
/// (a call inside another is bounded by the outer one).
template <typename Current, typename Fill>
bool ArmSlot(int seconds, const void* caller, Current current, Fill fill) {
    Slot& slot = CurrentSlot();
    if (slot.deadline.load(std::memory_order_relaxed) != kDisarmed)
        return false;
    if (!current(slot))
        fill(slot);
    slot.caller = caller;
    const int before = slot.seconds.load(std::memory_order_relaxed);
    if (before != seconds)
        slot.seconds.store(seconds);
    slot.deadline.store(Nanoseconds(Clock::now()) + seconds * kSecond);
    if (seconds < before)
        Watchdog::Instance().Kick();
    return true;
}

} // namespace

void SetServerTimeoutHandler(ServerTimeoutHandler newHandler) noexcept {
    handler.store(newHandler != nullptr ? newHandler : &ReportAndExit);
}

void WriteAndExit(const std::string& text) noexcept {
    // Standard error may be a closed pipe: a failed write is passed over.
    platform::WriteAll(STDERR_FILENO, text);
    ::_exit(1);
}

std::string ServerTimeoutReport(const std::string& database, int seconds) {
    return "The server of " + database + " did not answer within " + std::to_string(seconds) +
           " seconds (ServerTimeout); the run was ended, and the server rolls back what was "
           "not committed";
}

std::string ConnectTimeoutReport(const std::string& server, int seconds) {
    return "no answer from " + server + " within " + std::to_string(seconds) +
           " s (ConnectTimeout)";
}

// Not inline, so that the return address is the place in the program that makes the call.
__attribute__((noinline)) WatchedCall::WatchedCall(const std::string& database, int seconds) {
    if (seconds <= 0)
        return;
    armed_ = ArmSlot(
        seconds, __builtin_return_address(0),
        [&](const Slot& slot) {
            return slot.reportOfDatabase && slot.reportSeconds == seconds &&
                   slot.reportDatabase == database;
        },
        [&](Slot& slot) {
            slot.report = ServerTimeoutReport(database, seconds);
            slot.reportDatabase = database;
            slot.reportSeconds = seconds;
            slot.reportOfDatabase = true;
        });
}

__attribute__((noinline)) WatchedCall WatchedCall::WithMessage(std::string message, int seconds) {
    WatchedCall watch;
    if (seconds > 0)
        watch.armed_ = ArmSlot(
            seconds, __builtin_return_address(0), [](const Slot&) { return false; },
            [&](Slot& slot) {
                slot.report = std::move(message);
                slot.reportOfDatabase = false;
            });
    return watch;
}

WatchedCall::~WatchedCall() {
    if (!armed_)
        return;
    Slot& slot = CurrentSlot();
    if (slot.deadline.exchange(kDisarmed) == kClaimed)
        // The bound passed as the call returned: the watching thread is taking the report,
        // and the handler it calls ends the process. The report stays as it is until then.
        while (slot.reading.load())
            std::this_thread::yield();
}

} // namespace ibx
