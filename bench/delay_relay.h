#pragma once
// A network stand-in for the benchmark: a TCP relay on 127.0.0.1 between the programs and a
// server on 127.0.0.1 that holds every chunk it reads for a fixed delay before passing it
// on, in each direction, and counts the request/response exchanges that cross it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

/// A counter in a small file mapped by every process that opens it: the relay counts, the
/// measured child reads the count before and after the part it times.
class SharedCounter {
public:
    /// Creates (or empties) the file and maps it for writing; the file goes with the object.
    explicit SharedCounter(std::string file);
    ~SharedCounter();
    SharedCounter(const SharedCounter&) = delete;
    SharedCounter& operator=(const SharedCounter&) = delete;

    const std::string& File() const { return file_; }
    void Add(std::uint64_t n) noexcept;
    std::uint64_t Value() const noexcept;

    /// The current value of the counter another process keeps in file.
    static std::uint64_t Read(const std::string& file);

private:
    std::string file_;
    std::atomic<std::uint64_t>* value_ = nullptr;
};

/// Relays connections from 127.0.0.1:Port() to 127.0.0.1:serverPort on a thread of its own.
/// Each chunk read from either side is written to the other side delay after it arrived,
/// chunks of one direction in their order. An exchange begins with every chunk from the
/// client that follows a chunk from the server (or is the connection's first). The relay
/// stops when it is destroyed or, at the latest, lifetime after it started.
class DelayRelay {
public:
    DelayRelay(int serverPort, std::chrono::microseconds delay, std::chrono::seconds lifetime,
               const std::string& counterFile);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    /// The port on 127.0.0.1 the relay listens on.
    int Port() const { return port_; }
    /// Exchanges counted so far, over every connection.
    std::uint64_t Exchanges() const noexcept { return counter_.Value(); }
    /// The file that holds the count, for SharedCounter::Read in another process.
    const std::string& CounterFile() const { return counter_.File(); }
    /// Waits until the relay has stopped by itself (its lifetime is over).
    void Wait();

private:
    void Run() noexcept;

    int serverPort_;
    std::chrono::microseconds delay_;
    std::chrono::steady_clock::time_point deadline_;
    int listenFd_ = -1;
    int port_ = 0;
    SharedCounter counter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace bench
