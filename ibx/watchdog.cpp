#include "ibx/watchdog.h"

#include "platform/error_report.h"
#include "platform/file_io.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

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

/// The armed calls and the one thread that watches them, started with the first call.
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    unsigned long long Arm(std::chrono::steady_clock::time_point deadline, std::string report,
                           const void* caller) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            // The process's second thread: it ends the process by _exit (WriteAndExit) once a
            // bound passes; only DailyTransfer sets its own handler (daily/main.cpp).
            thread_ = std::thread([this] { Watch(); });
        const unsigned long long id = ++lastId_;
        const bool earliest = armed_.empty();
        armed_.emplace(id, Armed{deadline, std::move(report), caller});
        if (earliest)
            wake_.notify_one(); // later calls carry later deadlines: no need to wake for them
        return id;
    }

    void Disarm(unsigned long long id) noexcept {
        std::lock_guard lock(mutex_);
        armed_.erase(id);
    }

private:
    struct Armed {
        std::chrono::steady_clock::time_point deadline;
        std::string report;
        const void* caller; ///< the return address of the waiting call's guard
    };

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

    void Watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (armed_.empty()) {
                wake_.wait(lock);
                continue;
            }
            // Ids grow with time and every bound of a process is the same or nearly so;
            // the earliest deadline is looked for all the same, as bounds may differ.
            auto first = armed_.begin();
            for (auto it = armed_.begin(); it != armed_.end(); ++it)
                if (it->second.deadline < first->second.deadline)
                    first = it;
            if (std::chrono::steady_clock::now() >= first->second.deadline) {
                const std::string report =
                    TimeoutReportText(first->second.report, first->second.caller);
                lock.unlock();
                handler.load()(report); // ends the process
                lock.lock();
                continue;
            }
            // A copy: the entry may be disarmed (erased) while the lock is released.
            const auto deadline = first->second.deadline;
            wake_.wait_until(lock, deadline);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<unsigned long long, Armed> armed_;
    unsigned long long lastId_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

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
    if (seconds > 0)
        Arm(ServerTimeoutReport(database, seconds), seconds, __builtin_return_address(0));
}

__attribute__((noinline)) WatchedCall WatchedCall::WithMessage(std::string message, int seconds) {
    WatchedCall watch;
    if (seconds > 0)
        watch.Arm(std::move(message), seconds, __builtin_return_address(0));
    return watch;
}

void WatchedCall::Arm(std::string message, int seconds, const void* caller) {
    id_ = Watchdog::Instance().Arm(std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                                   std::move(message), caller);
}

WatchedCall::~WatchedCall() {
    if (id_ != 0)
        Watchdog::Instance().Disarm(id_);
}

} // namespace ibx
