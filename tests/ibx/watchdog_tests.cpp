// The bound on a call to a server: a call past its bound ends the process with the report,
// whatever bounds the calls before it had.

#include "ibx/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(WatchdogDeathTest, ACallPastItsBoundEndsTheProcessThoughEarlierCallsHadLongerBounds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto stalledCall = [] {
        // Calls bounded by a minute each: the watching thread then sleeps for most of one.
        for (int i = 0; i < 3; ++i)
            const ibx::WatchedCall call("lab.fdb", 60);
        std::this_thread::sleep_for(100ms);
        const ibx::WatchedCall call("patient.fdb", 1);
        std::this_thread::sleep_for(20s); // a call that does not return in time
        std::exit(0);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(stalledCall(), ::testing::ExitedWithCode(1),
                "^Exception EIBInterBaseError in module .* at [0-9A-F]{8}\\.\r\nThe server of "
                "patient\\.fdb did not answer within 1 seconds \\(ServerTimeout\\)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the shorter bound was kept";
}

} // namespace
