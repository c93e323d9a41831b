#include "bench/delay_relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <list>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error SystemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void SetNoDelay(int fd) {
    // Small requests must leave at once: Nagle's algorithm would add its own delay to ours.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

/// Bytes read from one side, due on the other side at a given moment.
struct Chunk {
    Clock::time_point due;
    std::string bytes;
    std::size_t sent = 0;
};

/// One direction of a connection: what it has read and not yet written.
struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> queue;
    bool fromEnded = false; ///< the sending side closed or failed
    bool toShut = false;    ///< the end was passed on
    bool blocked = false;   ///< the receiving side's buffer was full at the last write
};

struct Link {
    Direction up;                ///< client to server
    Direction down;              ///< server to client
    bool serverSpokeLast = true; ///< so that the connection's first request counts
    bool broken = false;
};

/// Writes what is due of one direction; returns false when the receiving side is gone.
bool Flush(Direction& d, Clock::time_point now) {
    d.blocked = false;
    while (!d.queue.empty() && d.queue.front().due <= now) {
        Chunk& chunk = d.queue.front();
        const ssize_t n = send(d.to, chunk.bytes.data() + chunk.sent,
                               chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                d.blocked = true;
                return true;
            }
            if (errno == EINTR)
                continue;
            return false;
        }
        chunk.sent += static_cast<std::size_t>(n);
        if (chunk.sent == chunk.bytes.size())
            d.queue.pop_front();
    }
    if (d.fromEnded && d.queue.empty() && !d.toShut) {
        shutdown(d.to, SHUT_WR);
        d.toShut = true;
    }
    return true;
}

/// Reads what one side has sent; returns true when a chunk arrived.
bool Receive(Direction& d, Clock::time_point now, std::chrono::microseconds delay) {
    char buffer[65536];
    const ssize_t n = recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
        d.queue.push_back({now + delay, std::string(buffer, static_cast<std::size_t>(n))});
        return true;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        d.fromEnded = true;
    return false;
}

} // namespace

SharedCounter::SharedCounter(std::string file) : file_(std::move(file)) {
    const int fd = open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SystemError("cannot create " + file_);
    const bool sized = ftruncate(fd, sizeof(std::uint64_t)) == 0;
    void* memory =
        sized ? mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
              : MAP_FAILED;
    close(fd);
    if (memory == MAP_FAILED)
        throw SystemError("cannot map " + file_);
    // A lock-free atomic in shared memory works across processes (it keeps no state of its own
    // outside the object), which is all the reader's std::atomic_ref relies on.
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    value_ = new (memory) std::atomic<std::uint64_t>(0);
}

SharedCounter::~SharedCounter() {
    munmap(value_, sizeof(std::uint64_t));
    unlink(file_.c_str());
}

void SharedCounter::Add(std::uint64_t n) noexcept {
    value_->fetch_add(n, std::memory_order_relaxed);
}

std::uint64_t SharedCounter::Value() const noexcept {
    return value_->load(std::memory_order_relaxed);
}

std::uint64_t SharedCounter::Read(const std::string& file) {
    const int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw SystemError("cannot open " + file);
    void* memory = mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (memory == MAP_FAILED)
        throw SystemError("cannot map " + file);
    const std::uint64_t value = std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(memory))
                                    .load(std::memory_order_relaxed);
    munmap(memory, sizeof(std::uint64_t));
    return value;
}

DelayRelay::DelayRelay(int serverPort, std::chrono::microseconds delay,
                       std::chrono::seconds lifetime, const std::string& counterFile)
    : serverPort_(serverPort), delay_(delay), deadline_(Clock::now() + lifetime),
      counter_(counterFile) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        throw SystemError("relay socket");
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const std::runtime_error error = SystemError("relay listen on 127.0.0.1");
        close(listenFd_);
        throw error;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
}

DelayRelay::~DelayRelay() {
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    close(listenFd_);
}

void DelayRelay::Wait() {
    if (thread_.joinable())
        thread_.join();
}

void DelayRelay::Run() noexcept {
    // Sub-millisecond delays need the kernel to wake us close to the moment asked for.
    prctl(PR_SET_TIMERSLACK, 1000UL);
    std::list<Link> links;
    std::vector<pollfd> fds;
    std::vector<Link*> owners;
    // A stop request is seen within this much even when nothing happens.
    constexpr auto kLongestWait = std::chrono::milliseconds(50);

    while (!stop_ && Clock::now() < deadline_) {
        Clock::time_point wake = Clock::now() + kLongestWait;
        fds.assign(1, pollfd{listenFd_, POLLIN, 0});
        owners.assign(1, nullptr);
        for (Link& link : links) {
            for (Direction* d : {&link.up, &link.down}) {
                if (!d->queue.empty() && !d->blocked && d->queue.front().due < wake)
                    wake = d->queue.front().due;
            }
            // A socket with nothing to wait for is left out (a negative descriptor): a side
            // that has hung up would otherwise wake the loop at once, over and over.
            const auto entry = [](const Direction& reading, const Direction& writing) {
                const auto events = static_cast<short>((reading.fromEnded ? 0 : POLLIN) |
                                                       (writing.blocked ? POLLOUT : 0));
                return pollfd{events != 0 ? reading.from : -1, events, 0};
            };
            fds.push_back(entry(link.up, link.down));
            owners.push_back(&link);
            fds.push_back(entry(link.down, link.up));
            owners.push_back(&link);
        }
        const auto wait = std::max(Clock::duration::zero(), wake - Clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const timespec timeout{seconds.count(), static_cast<long>((wait - seconds).count())};
        if (ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR)
            break;

        const Clock::time_point now = Clock::now();
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client >= 0) {
                const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = Loopback(serverPort_);
                if (server >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address) == 0) {
                    fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
                    SetNoDelay(client);
                    SetNoDelay(server);
                    Link& link = links.emplace_back();
                    link.up.from = link.down.to = client;
                    link.up.to = link.down.from = server;
                } else {
                    // The client sees its connection closed, as it would with no server.
                    if (server >= 0)
                        close(server);
                    close(client);
                }
            }
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            Link& link = *owners[i];
            Direction& reading = i % 2 == 1 ? link.up : link.down;
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !reading.fromEnded &&
                Receive(reading, now, delay_)) {
                if (&reading == &link.up && link.serverSpokeLast) {
                    counter_.Add(1);
                }
                link.serverSpokeLast = &reading == &link.down;
            }
        }
        for (auto it = links.begin(); it != links.end();) {
            Link& link = *it;
            if (!Flush(link.up, now) || !Flush(link.down, now))
                link.broken = true;
            const bool done = link.up.toShut && link.down.toShut;
            if (link.broken || done) {
                close(link.up.from);
                close(link.down.from);
                it = links.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Link& link : links) {
        close(link.up.from);
        close(link.down.from);
    }
}

} // namespace bench
