// Which database names go through a server, and so need a password from the operator.

#include "password_prompt.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of database names through ReachedThroughServer, where a host, a URL scheme or a
// share counts as a server, but a colon inside an absolute path or with nothing before it does
// not.
TEST(ReachedThroughServer, HostsAndPortsNeedAServerFilesAndAliasesDoNot) {
    const struct {
        const char* name;
        bool server;
    } cases[] = {
        {"labserver:/var/lib/lab/lab.fdb", true},
        {"127.0.0.1/3050:/srv/lab.fdb", true},
        {"localhost:lab", true},
        {"[::1]/3050:/srv/lab.fdb", true},
        {"inet://labserver//srv/lab.fdb", true},
        {"inet4://labserver/lab", true},
        {"\\\\labserver\\share\\lab.fdb", true},
        {"/var/lib/lab/lab.fdb", false},
        {"/var/lib/lab:old/lab.fdb", false},
        {"./lab.fdb", false},
        {"lab", false},
        {"", false},
        {":lab", false},
    };
    // EXPECT_EQ lets the remaining rows run, and the streamed name tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(ReachedThroughServer(c.name), c.server) << c.name;
}

} // namespace
