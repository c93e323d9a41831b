// RangeTransfer as a program: a copy of it in a directory of its own, as an operator has it.

#include "aborted_at_load.h"
#include "fixture.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

TEST(RangeTransferProgramTest, MissingClientLibraryEndsWithTheReportAndStatusOne) {
    TempDir dir;
    const std::string program = dir.File("RangeTransfer");
    std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);
    // A FIFO without a writer blocks whoever opens it: reading Reg.INI would hang the program.
    ASSERT_EQ(mkfifo(dir.File("Reg.INI").c_str(), 0600), 0);

    const auto result = RunProcess(
        {program}, {{"LABTRANSFER_FBCLIENT", "libnope.so"}, {"QT_QPA_PLATFORM", "offscreen"}},
        {"DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(30));

    ASSERT_FALSE(result.timedOut) << "Reg.INI was opened";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("Exception EIBClientError in module RangeTransfer at "),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(result.err.ends_with(
        ".\r\nInterBase library libnope.so not found in the path. Please install InterBase to use "
        "this functionality.\r\nRangeTransfer: hint: LABTRANSFER_FBCLIENT names libnope.so, "
        "which cannot be loaded; the default libfbclient.so.2 is in the Debian package "
        "libfbclient2\r\n"))
        << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(RangeTransferProgramTest, WithoutADisplayTheReportReachesStandardErrorAndTheStatusIsOne) {
    // Qt would end the process (status 134) with a note of its own and no report.
    TempDir dir;
    const std::string program = dir.File("RangeTransfer");
    std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);
    // A Wayland socket that answers, with no Wayland plugin to use it: no display either.
    const bool waylandPlugin = std::filesystem::exists(
        "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqwayland-generic.so");
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.File("wayland-9");
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(socketFd, 4), 0);
    struct Case {
        const char* what;
        testsupport::EnvironmentSettings set;
    };
    std::vector<Case> cases = {{"no display at all", {}}};
    if (!waylandPlugin)
        cases.push_back({"a Wayland socket without the plugin",
                         {{"XDG_RUNTIME_DIR", dir.Path()}, {"WAYLAND_DISPLAY", "wayland-9"}}});
    for (const Case& c : cases) {
        const auto result =
            RunProcess({program}, c.set, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                       std::chrono::seconds(30));
        ASSERT_FALSE(result.timedOut) << c.what;
        EXPECT_EQ(result.exitStatus, 1) << c.what << ": " << result.err;
        EXPECT_TRUE(std::regex_match(
            result.err, std::regex("Exception runtime_error in module RangeTransfer at "
                                   "[0-9A-F]{8}\\.\r\nNo display answers: [^\r\n]*\\.\r\n")))
            << c.what << ": " << result.err;
    }
    ::close(socketFd);
}

TEST(RangeTransferProgramTest, ACrashAsTheClientLibraryLoadsLeavesNoCoreAndNoPassword) {
    // The window loads the library as it is made, before the credentials are read.
    TempDir dir;
    const std::string password = "Core-Secret-4712";
    const testsupport::AbortedAtLoad ended = testsupport::RunAbortingAtClientLoad(
        {RANGE_TRANSFER_PATH}, {{"ISC_PASSWORD", password}, {"QT_QPA_PLATFORM", "offscreen"}},
        ABORT_AT_LOAD_LIBRARY, dir.File("crash"), password);
    EXPECT_EQ(ended.result.exitStatus, 128 + SIGABRT) << ended.result.err;
    EXPECT_EQ(ended.exposures, std::vector<std::string>{});
}

TEST(RangeTransferProgramTest, ATerminationSignalEndsAnOpenWindow) {
    // A desktop's logout or a service stop sends SIGTERM. Once connected, the client
    // library has handlers of its own for it, which must not leave the window running.
    TempDir dir;
    const TransferDatabases dbs = CreateTransferDatabases(dir);
    WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    const std::string program = dir.File("RangeTransfer");
    std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);

    testsupport::ChildProcess window = testsupport::StartProcess(
        {program}, {{"QT_QPA_PLATFORM", "offscreen"}}, {"DISPLAY", "WAYLAND_DISPLAY"});
    // The window attaches the patient database, then the laboratory's: once its engine holds
    // the laboratory file open, the client library has attached once and set its handlers.
    ASSERT_TRUE(window.WaitUntilOpen(dbs.lab, std::chrono::seconds(240)))
        << "the window never opened " << dbs.lab;

    window.Signal(SIGTERM);
    const testsupport::ProcessResult ended = window.Wait(std::chrono::seconds(60));
    EXPECT_FALSE(ended.timedOut) << "RangeTransfer kept running after SIGTERM";
    EXPECT_EQ(ended.exitStatus, 128 + SIGTERM) << ended.err;
}

// --- the command line ------------------------------------------------------------------

class RangeTransferArgumentsTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);
        // A FIFO without a writer blocks whoever opens it: reading Reg.INI would hang.
        ASSERT_EQ(mkfifo(dir.File("Reg.INI").c_str(), 0600), 0);
    }

    /// Runs the program with no display at all and no platform chosen: the help must not
    /// need one.
    testsupport::ProcessResult Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return RunProcess(argv, {}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                          std::chrono::seconds(30));
    }

    TempDir dir;
    std::string program = dir.File("RangeTransfer");
};

TEST_F(RangeTransferArgumentsTest, HelpAndVersionNeedNoDisplayAndReadNoSettings) {
    const auto help = Run({"--help"});
    ASSERT_FALSE(help.timedOut);
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage: RangeTransfer")) << help.out;
    EXPECT_NE(help.out.find(dir.File("Reg.INI")), std::string::npos) << help.out;

    const auto version = Run({"--version"});
    EXPECT_EQ(version.exitStatus, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, std::regex("RangeTransfer \\(labtransfer\\) "
                                                         "[0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
}

TEST_F(RangeTransferArgumentsTest, AnUnknownArgumentIsRefusedWithStatus64BeforeAnyWindow) {
    for (const char* argument : {"--period", "x", "-platform"}) {
        const auto refused = Run({argument});
        ASSERT_FALSE(refused.timedOut) << argument;
        EXPECT_EQ(refused.exitStatus, 64) << argument;
        EXPECT_EQ(refused.out, "");
        EXPECT_TRUE(std::regex_match(
            refused.err, std::regex("RangeTransfer: [^\n]+; see 'RangeTransfer --help'\n")))
            << refused.err;
        EXPECT_NE(refused.err.find(argument), std::string::npos) << refused.err;
    }
}

TEST_F(RangeTransferArgumentsTest, QtsOwnOptionsAreAccepted) {
    // -platform is applied by Qt: offscreen works without a display. The program then gets
    // as far as the client library, which is missing on purpose, so nothing is connected.
    const auto result = RunProcess(
        {program, "-platform", "offscreen", "-reverse"}, {{"LABTRANSFER_FBCLIENT", "libnope.so"}},
        {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}, std::chrono::seconds(30));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("InterBase library libnope.so not found"), std::string::npos)
        << result.err;
}

TEST(RangeTransferProgramTest, AClosedStandardErrorDoesNotEndItBySignal) {
    // The report of a missing client library written into a pipe whose reader has gone.
    TempDir dir;
    const std::string program = dir.File("RangeTransfer");
    std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);
    const auto result = RunProcess(
        {program}, {{"QT_QPA_PLATFORM", "offscreen"}, {"LABTRANSFER_FBCLIENT", "libnope.so"}},
        {"DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(30),
        testsupport::StandardError::ReaderGone);
    ASSERT_FALSE(result.timedOut);
    ASSERT_LT(result.exitStatus, 128) << "ended by signal " << result.exitStatus - 128;
    EXPECT_EQ(result.exitStatus, 1);
}

} // namespace
