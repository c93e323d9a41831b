// Attaching to servers that cannot be reached: what the failure says, and how long it waits.

#include "ibx/database.h"
#include "ibx/errors.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

/// A TCP socket on 127.0.0.1 at a port of the system's choosing. Listening, it completes the
/// connection in the kernel and never says a word, as a server that hangs at start does;
/// closed, its port refuses.
class SilentPort {
public:
    explicit SilentPort(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (listening && ::listen(fd_, 8) != 0))
            throw std::runtime_error("no local socket");
        port_ = ntohs(address.sin_port);
        if (!listening) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~SilentPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    std::string Server() const { return "127.0.0.1/" + std::to_string(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Attempt {
    std::string message;
    double seconds = 0;
};

Attempt AttachTo(const std::string& name, int connectTimeout, int serverTimeout) {
    TIBDatabase database;
    database.Params = {"user_name=nobody", "password=never",
                       "connect_timeout=" + std::to_string(connectTimeout)};
    database.LoginPrompt = false;
    database.ServerTimeout = serverTimeout;
    database.SetDatabaseName(name);
    const auto start = std::chrono::steady_clock::now();
    Attempt attempt;
    try {
        database.Open();
        attempt.message = "<attached>";
    } catch (const EIBInterBaseError& error) {
        attempt.message = error.what();
    }
    attempt.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return attempt;
}

TEST(ConnectFailures, AServerThatNeverAnswersIsGivenUpAfterConnectTimeoutAndSaysSo) {
    const SilentPort silent(true);
    // A ServerTimeout shorter than ConnectTimeout: the attach is bounded by the connect's own
    // time, and the watchdog (which would end this process) must not cut it short.
    const Attempt attempt = AttachTo(silent.Server() + ":/srv/lab.fdb", 3, 1);
    EXPECT_EQ(attempt.message,
              "no answer from " + silent.Server() + " within 3 s (ConnectTimeout)");
    EXPECT_GE(attempt.seconds, 2.8);
    EXPECT_LT(attempt.seconds, 20.0);
}

TEST(ConnectFailures, ARefusedConnectionNamesHostAndPort) {
    const SilentPort closed(false);
    const Attempt attempt = AttachTo(closed.Server() + ":/srv/lab.fdb", 3, 1);
    EXPECT_NE(attempt.message.find("\nconnection to " + closed.Server() + " refused"),
              std::string::npos)
        << attempt.message;
    EXPECT_LT(attempt.seconds, 2.0);
}

TEST(ServerAddress, OfEveryFormOfDatabaseName) {
    const struct {
        const char* name;
        const char* server;
    } cases[] = {
        {"/srv/lab.fdb", ""},
        {"lab.fdb", ""},
        {"C:\\db\\lab.fdb", ""},
        {"localhost:/srv/lab.fdb", "localhost/3050"},
        {"db.example:lab", "db.example/3050"},
        {"10.0.0.5/3051:/srv/lab.fdb", "10.0.0.5/3051"},
        {"db/gds_db:/srv/lab.fdb", "db/gds_db"},
        {"[::1]/3051:/srv/lab.fdb", "[::1]/3051"},
        {"[::1]:/srv/lab.fdb", "[::1]/3050"},
        {"inet://db:3052//srv/lab.fdb", "db/3052"},
        {"inet4://db/lab", "db/3050"},
        {"inet6://[::1]:3053/lab", "[::1]/3053"},
        {"xnet://lab", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ibx::ServerAddressOf(c.name), c.server) << c.name;
}

} // namespace
