/*
 * Checks where an exception is said to have been thrown, how its class is named, how the report
 * text is built and when a display counts as available. Small functions throw known exceptions;
 * the handlers ask RaiseSiteOf for a module and an offset and compare the offset with the
 * function's own address, taken relative to the module's load base. The name and text tests are
 * tables of inputs and exact expected bytes. The display tests set environment variables through
 * scoped guards, and the last one also puts a listening socket where an X client looks for its
 * server.
 */
#include "platform/error_report.h"

#include "platform/exe_path.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <dlfcn.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Outside any namespace, as the database error classes are.
class ETestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace labtest {
class ENamespaced : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
namespace inner {
class ENested : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
} // namespace inner
// The argument list belongs to the reported name, so ETemplated<int> is expected in full while the
// namespace is dropped.
template <typename T> class ETemplated : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
} // namespace labtest

namespace {

class EAnonymous : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The exception is not the first base, so a handler's reference to std::exception does not
// point at the start of the thrown object.
struct Tag {
    // The virtual function matters: without one, the ABI would put the polymorphic
    // std::runtime_error at offset 0 of EMixed, ahead of Tag, and the two addresses would no
    // longer differ.
    virtual ~Tag() = default;
    int code = 7;
};
class EMixed : public Tag, public std::runtime_error {
public:
    EMixed() : std::runtime_error("mixed") {}
};

using platform::RaiseSiteOf;

// Turns an absolute address into an offset from the load base of its module, so that it can be
// compared with a raise site wherever the executable was loaded. With a base of 0x555555554000,
// address 0x555555556200 gives 0x2200. An address that dladdr finds in no module gives 0.
std::uintptr_t OffsetInModule(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0)
        return 0;
    return reinterpret_cast<std::uintptr_t>(address) -
           reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// The raise site must lie in the body of the raising function: after its entry and not further
// than a function of this size (generous for sanitizer-instrumented code).
constexpr std::uintptr_t maxBodySize = 2048;

// Kept out of line so that the throw stays within a function that has its own address. Inlined
// into a test, the site would fall in the test's body, outside the range that is checked.
[[gnu::noinline]] void RaiseTestError() {
    throw ETestError("raised here");
}
[[gnu::noinline]] void RaiseOtherError() {
    throw std::runtime_error("other");
}
[[gnu::noinline]] void RaiseMixed() {
    throw EMixed();
}
// Throwing e by name copies it into a new exception object, unlike a bare throw, which passes on
// the one being handled.
[[gnu::noinline]] void RaiseCopy(const ETestError& e) {
    throw e;
}

// Returns a copy, because the thrown object is gone once the handler ends. An empty result means
// that body threw nothing; an error of another type passes through to the caller.
template <typename Body> std::optional<ETestError> CatchTestError(Body body) {
    try {
        body();
    } catch (const ETestError& e) {
        return e;
    }
    return std::nullopt;
}

// Both bounds are strict, since the throw comes after the function's first instruction. For a
// function at offset 0x2200 the site must lie from 0x2201 to 0x29FF.
void ExpectRaisedIn(const std::exception& e, void (*function)()) {
    const auto site = RaiseSiteOf(e);
    EXPECT_EQ(site.module, platform::ExecutableFileName());
    const auto start = OffsetInModule(reinterpret_cast<const void*>(function));
    EXPECT_GT(site.offset, start);
    EXPECT_LT(site.offset, start + maxBodySize);
}

TEST(RaiseSite, ErrorRaisedInExecutableNamesItAndTheRaisingCode) {
    try {
        RaiseTestError();
        // Without this the test would pass with no check made if the function stopped throwing.
        FAIL();
    } catch (const std::exception& e) {
        ExpectRaisedIn(e, &RaiseTestError);
    }
}

TEST(RaiseSite, RethrowKeepsTheOriginalSite) {
    try {
        try {
            RaiseTestError();
        } catch (const std::exception&) {
            // A newer error raised and handled meanwhile must not take its place.
            try {
                RaiseOtherError();
            } catch (const std::exception&) {
            }
            // The inner error is finished by now, so the bare throw passes on the first exception
            // object again, and its site must still be in RaiseTestError rather than here.
            throw;
        }
    } catch (const std::exception& e) {
        ExpectRaisedIn(e, &RaiseTestError);
    }
}

TEST(RaiseSite, RethrownExceptionPointerKeepsTheOriginalSite) {
    std::exception_ptr saved;
    try {
        RaiseTestError();
    } catch (...) {
        // The pointer keeps the exception object alive after this handler, so the later rethrow
        // refers to that object and not to a copy.
        saved = std::current_exception();
    }
    try {
        // Thrown between the capture and the rethrow, so a site remembered just for the latest
        // throw would be the wrong one.
        RaiseOtherError();
    } catch (const std::exception&) {
    }
    try {
        std::rethrow_exception(saved);
    } catch (const std::exception& e) {
        ExpectRaisedIn(e, &RaiseTestError);
    }
}

TEST(RaiseSite, ThrowingACopyIsANewSite) {
    const auto original = CatchTestError(&RaiseTestError);
    ASSERT_TRUE(original);
    try {
        RaiseCopy(*original);
    } catch (const std::exception& e) {
        // The range check is written out because RaiseCopy takes an argument and does not fit the
        // function pointer type of ExpectRaisedIn.
        const auto site = RaiseSiteOf(e);
        const auto start = OffsetInModule(reinterpret_cast<const void*>(&RaiseCopy));
        EXPECT_GT(site.offset, start);
        EXPECT_LT(site.offset, start + maxBodySize);
    }
}

TEST(RaiseSite, FoundThroughBaseAtAnotherAddress) {
    try {
        RaiseMixed();
    } catch (const std::exception& e) {
        // A dynamic_cast to void pointer gives the start of the complete object. If the two
        // addresses were equal, the test would not exercise the case it is for.
        ASSERT_NE(static_cast<const void*>(&e), dynamic_cast<const void*>(&e));
        ExpectRaisedIn(e, &RaiseMixed);
    }
}

TEST(RaiseSite, ErrorRaisedInsideLibstdcxxNamesThatLibrary) {
    const std::vector<int> values{1, 2, 3};
    try {
        // Index 3 is one past the last of three elements. The throw is carried out by a function
        // within the library, so the site is there and not in this executable.
        static_cast<void>(values.at(3));
        FAIL();
    } catch (const std::out_of_range& e) {
        const auto site = RaiseSiteOf(e);
        EXPECT_EQ(site.module, "libstdc++.so.6");
        EXPECT_NE(site.offset, 0u);
    }
}

TEST(RaiseSite, ErrorNeverThrownGivesExecutableAndZero) {
    const ETestError notThrown("never thrown");
    const auto site = RaiseSiteOf(notThrown);
    EXPECT_EQ(site.module, platform::ExecutableFileName());
    EXPECT_EQ(site.offset, 0u);
}

struct ClassNameCase {
    // A pointer to the base class, so the name can come only from the object's dynamic type. It
    // does not own the error, which must outlive the table.
    const std::exception* error;
    const char* expected;
};

TEST(ErrorClassName, NamesTheDynamicClassWithoutNamespace) {
    static const ETestError global("x");
    static const labtest::ENamespaced namespaced("x");
    static const labtest::inner::ENested nested("x");
    static const labtest::ETemplated<int> templated("x");
    static const EAnonymous anonymous("x");
    static const std::out_of_range outOfRange("x");
    static const std::runtime_error runtimeError("x");
    const ClassNameCase cases[] = {
        {&global, "ETestError"},
        {&namespaced, "ENamespaced"},
        {&nested, "ENested"},
        {&templated, "ETemplated<int>"},
        {&anonymous, "EAnonymous"},
        {&outOfRange, "out_of_range"},
        {&runtimeError, "runtime_error"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::ErrorClassName(*c.error), c.expected);
}

// WithFinalFullStop adds a stop unless the message is empty or already ends in one, so "a-"
// becomes "a-.". WithReportFullStop adds one only when the last byte is above "." (0x2E): "-" is
// 0x2D and stays as it is, "/" is 0x2F and gets a stop.
struct FullStopCase {
    std::string message;
    std::string finalStop;  // unhandled-error report
    std::string reportStop; // the window's default error report
};

TEST(FullStop, BothRules) {
    const FullStopCase cases[] = {
        {"", "", ""},
        {"Done", "Done.", "Done."},
        {"Done.", "Done.", "Done."},
        {"Done!", "Done!.", "Done!"},
        {"a,", "a,.", "a,"},
        {"a-", "a-.", "a-"},
        {"a)", "a).", "a)"},
        {"a ", "a .", "a "},
        {"a\n", "a\n.", "a\n"},
        {"a/", "a/.", "a/."},
        {"code 9", "code 9.", "code 9."},
        // A Cyrillic last letter is above "." only when the byte is read unsigned.
        {"\xCE\xF8\xE8\xE1\xEA\xE0", "\xCE\xF8\xE8\xE1\xEA\xE0.", "\xCE\xF8\xE8\xE1\xEA\xE0."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::WithFinalFullStop(c.message), c.finalStop) << c.message;
        EXPECT_EQ(platform::WithReportFullStop(c.message), c.reportStop) << c.message;
    }
}

struct ReportTextCase {
    // Printed as eight upper-case hex digits with leading zeros, taken from the low 32 bits:
    // 0x12345678ABCDEF01 appears as ABCDEF01.
    std::uintptr_t offset;
    std::string message;
    std::string expected;
};

TEST(UnhandledErrorText, FillsThePatternByteForByte) {
    const ReportTextCase cases[] = {
        {0x1A2B, "Database name is missing",
         "Exception EIBClientError in module DailyTransfer at 00001A2B.\r\n"
         "Database name is missing.\r\n"},
        {0, "", "Exception EIBClientError in module DailyTransfer at 00000000.\r\n\r\n"},
        {0xabcdef, "x.", "Exception EIBClientError in module DailyTransfer at 00ABCDEF.\r\nx.\r\n"},
        {static_cast<std::uintptr_t>(0x12345678ABCDEF01ull), "x",
         "Exception EIBClientError in module DailyTransfer at ABCDEF01.\r\nx.\r\n"},
        {0xFFFFFFFF, "\xCE\xF8\xE8\xE1\xEA\xE0\r\n\xF1\xE5\xF0\xE2\xE5\xF0",
         "Exception EIBClientError in module DailyTransfer at FFFFFFFF.\r\n"
         "\xCE\xF8\xE8\xE1\xEA\xE0\r\n\xF1\xE5\xF0\xE2\xE5\xF0.\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            platform::UnhandledErrorText("EIBClientError", "DailyTransfer", c.offset, c.message),
            c.expected);
}

TEST(UnhandledErrorText, OfRaisedErrorNamesClassSiteAndMessage) {
    try {
        RaiseTestError();
    } catch (const std::exception& e) {
        const auto site = RaiseSiteOf(e);
        // A zero offset is what an unknown site gives, and the comparison below would then prove
        // nothing about the real one.
        ASSERT_NE(site.offset, 0u);
        EXPECT_EQ(platform::UnhandledErrorText(e),
                  platform::UnhandledErrorText("ETestError", platform::ExecutableFileName(),
                                               site.offset, "raised here."));
    }
}

// An empty optional leaves the variable unset, while "" sets it to nothing; both count as no
// display.
struct DisplayCase {
    std::optional<std::string> display;
    std::optional<std::string> waylandDisplay;
    bool expected;
};

TEST(DisplayAvailable, FollowsDisplayVariables) {
    const DisplayCase cases[] = {
        {std::nullopt, std::nullopt, false},
        {":0", std::nullopt, true},
        {std::nullopt, "wayland-0", true},
        {"", "", false},
        {"", "wayland-0", true},
        {":1", "", true},
    };
    // With a platform named, Qt's own choice, the variables alone decide.
    const platform_test::ScopedEnv platformName("QT_QPA_PLATFORM", "vnc");
    for (const auto& c : cases) {
        const platform_test::ScopedEnv display("DISPLAY", c.display);
        const platform_test::ScopedEnv wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        EXPECT_EQ(platform::DisplayAvailable(), c.expected)
            << c.display.value_or("(unset)") << " " << c.waylandDisplay.value_or("(unset)");
    }
}

/// A listening stream socket at /tmp/.X11-unix/X<number>, standing in for an X server.
class FakeXServer {
public:
    // If socket, bind or listen fails, listening stays false and nothing is thrown for it, so a
    // test must check it before relying on the server.
    explicit FakeXServer(int number) : path("/tmp/.X11-unix/X" + std::to_string(number)) {
        std::filesystem::create_directories("/tmp/.X11-unix");
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // bind fails when the path already exists, so a socket file left by an earlier run has to
        // go first.
        std::filesystem::remove(path);
        // Nothing accepts the connections: a client's connect succeeds once it is queued in the
        // backlog.
        listening = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    listen(fd, 4) == 0;
    }
    ~FakeXServer() {
        close(fd);
        // Closing the socket does not remove its file.
        std::filesystem::remove(path);
    }
    std::string path;
    int fd = -1;
    bool listening = false;
};

TEST(DisplayAvailable, WithQtsDefaultPlatformTheDisplayMustAnswer) {
    const platform_test::ScopedEnv platformName("QT_QPA_PLATFORM", std::nullopt);
    // Unset so that a Wayland session around the test run cannot count as a display.
    const platform_test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Parallel runs are spread over the numbers 4000 to 4999 by process id: 12345 gives 4345.
    const int number = 4000 + static_cast<int>(getpid() % 1000);
    {
        const platform_test::ScopedEnv display("DISPLAY", ":" + std::to_string(number));
        EXPECT_FALSE(platform::DisplayAvailable()) << "nothing listens: a stale DISPLAY";
        FakeXServer server(number);
        ASSERT_TRUE(server.listening);
        EXPECT_TRUE(platform::DisplayAvailable());
        // The host "unix" means the local socket and ".0" is a screen number, so this must lead to
        // the same socket file as the plain form.
        const platform_test::ScopedEnv screen("DISPLAY", "unix:" + std::to_string(number) + ".0");
        EXPECT_TRUE(platform::DisplayAvailable());
    }
    // A host with a number, a text without a colon and a colon without a number: being set is not
    // enough for any of them.
    for (const char* unreachable : {"127.0.0.1:5900", "nonsense", ":", ":x"}) {
        const platform_test::ScopedEnv display("DISPLAY", unreachable);
        EXPECT_FALSE(platform::DisplayAvailable()) << unreachable;
    }
}

} // namespace
