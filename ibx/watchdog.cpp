#include "ibx/watchdog.h"

#include "ibx/errors.h"
#include "platform/error_report.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace ibx {
namespace {

void ReportAndExit(const std::string& report) noexcept {
    WriteAndExit(ServerTimeoutReportText(report));
}

std::atomic<ServerTimeoutHandler> handler{&ReportAndExit};

/// The armed calls and the one thread that watches them, started with the first call.
class Watchdog {
public:
    static Watchdog& Instance() {
        static Watchdog watchdog;
        return watchdog;
    }

    unsigned long long Arm(std::chrono::steady_clock::time_point deadline, std::string report) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable())
            // The process's second thread: it ends the process by _exit (WriteAndExit) once a
            // bound passes; only DailyTransfer sets its own handler (daily/main.cpp).
            thread_ = std::thread([this] { Watch(); });
        const unsigned long long id = ++lastId_;
        const bool earliest = armed_.empty();
        armed_.emplace(id, Armed{deadline, std::move(report)});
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
                const std::string report = first->second.report;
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

std::string ServerTimeoutReportText(const std::string& report) {
    return platform::UnhandledErrorText(
        "EIBInterBaseError", platform::RaiseSiteOf(EIBInterBaseError(report, 0, 0)).module, 0,
        report);
}

void WriteAndExit(const std::string& text) noexcept {
    // Standard error may be a closed pipe: a failed write is passed over.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    ::_exit(1);
}

std::string ServerTimeoutReport(const std::string& database, int seconds) {
    return "The server of " + database + " did not answer within " + std::to_string(seconds) +
           " seconds (ServerTimeout); the run was ended, and the server rolls back what was "
           "not committed";
}

WatchedCall::WatchedCall(const std::string& database, int seconds) {
    if (seconds <= 0)
        return;
    id_ = Watchdog::Instance().Arm(std::chrono::steady_clock::now() + std::chrono::seconds(seconds),
                                   ServerTimeoutReport(database, seconds));
}

WatchedCall::~WatchedCall() {
    if (id_ != 0)
        Watchdog::Instance().Disarm(id_);
}

} // namespace ibx
