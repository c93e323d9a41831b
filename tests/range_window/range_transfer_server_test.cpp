// RangeTransfer as an operator runs it against the private server, on a real X display: what
// the operator sees when the server stops answering in the middle of a copy.

#include "fixture.h"
#include "private_server.h"
#include "x_display.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using testsupport::ExecuteSql;

/// Ends a process that is not this one's child (it has a session of its own) when it goes.
struct ProcessKiller {
    pid_t pid = 0;
    ~ProcessKiller() {
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
};

/// Today's tests in the laboratory, each with kResults results, for patients the patient
/// database knows: a copy long enough to be stopped in the middle.
constexpr int kTests = 1500, kResults = 10;

int CopiedRows(const testserver::PrivateServer& server) {
    const auto rows =
        testsupport::QueryRows(server.patient, "select count(*) from lab_issl_bol", server.sysdba);
    return std::stoi(rows.at(0).at(0).value());
}

/// The sockets of process pid connected to TCP port `port` (of any address).
int TcpSocketsTo(pid_t pid, int port) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (!error && target.starts_with("socket:["))
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    char portHex[8];
    std::snprintf(portHex, sizeof portHex, ":%04X", port);
    int connected = 0;
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(proc + table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (remote.ends_with(portHex) && std::ranges::find(inodes, inode) != inodes.end())
                ++connected;
        }
    }
    return connected;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RangeTransferServerTest, AServerThatStopsAnsweringDuringTheCopyShowsTheReportInABox) {
    const testserver::PrivateServer server;
    server.FillWithTestsOfToday(kTests, kResults);
    testsupport::TempDir dir;
    const std::string program = dir.File("RangeTransfer");
    std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);
    testsupport::WriteFile(dir.File("Reg.INI"), "[options]\nDBPath=" + server.patient +
                                                    "\nDBPath_lab=" + server.lab +
                                                    "\nServerTimeout=2\nLockTimeout=1\n");
    const testsupport::XDisplay display;
    testsupport::EnvironmentSettings environment = server.UserEnvironment();
    environment.push_back({"DISPLAY", display.Name()});
    // Days as "dd.MM.yyyy", whatever the machine's locale.
    environment.push_back({"LC_ALL", "ru_RU.UTF-8"});
    const testserver::ServerStopper stopper(server.root);
    testsupport::ChildProcess window = testsupport::StartProcess(
        {program}, environment, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"});
    const pid_t windowPid = window.Pid();
    auto run = std::async(std::launch::async,
                          [&window] { return window.Wait(std::chrono::seconds(240)); });
    // A check that fails before the end leaves no window waiting for an operator.
    struct WindowKiller {
        const testsupport::ChildProcess& window;
        std::future<testsupport::ProcessResult>& run;
        ~WindowKiller() {
            if (run.valid() && run.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                window.Signal(SIGKILL);
        }
    } killWindow{window, run};

    // The window shows once both databases are connected; the button has the focus. Tab to the
    // first day, to the last, back to the button, and press it.
    const auto shown = display.WaitForWindow(
        [windowPid](const testsupport::XWindowSeen& seen) { return seen.pid == windowPid; },
        std::chrono::seconds(120));
    ASSERT_TRUE(shown) << "the window never showed";
    display.Type(*shown, "\t01012000\t31122099\t ");

    // Stop the server once the copy has committed some tests, well before it is through.
    int before = 0;
    while ((before = CopiedRows(server)) == 0 &&
           run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    }
    ASSERT_GT(before, 0) << "the copy never started";
    ASSERT_LT(before, kTests * kResults) << "the copy ended before the server could be stopped";
    stopper.Stop();
    const testsupport::ProcessResult ended = run.get();
    stopper.Resume();

    // The program ends as before, with the report on standard error...
    EXPECT_FALSE(ended.timedOut);
    EXPECT_EQ(ended.exitStatus, 1) << ended.err;
    EXPECT_TRUE(std::regex_search(
        ended.err, std::regex("Exception EIBInterBaseError in module RangeTransfer at "
                              "[0-9A-F]{8}\\.\r\nThe server of [^\r\n]* did not answer within 2 "
                              "seconds \\(ServerTimeout\\)[^\r\n]*\r\n")))
        << ended.err;

    // ...and the report stays on screen in its box, shown by a process of its own.
    const auto box = display.WaitForWindow(
        [](const testsupport::XWindowSeen& seen) { return seen.title == "Application Error"; },
        std::chrono::seconds(60));
    ASSERT_TRUE(box) << "no report box on screen after the program ended";
    const ProcessKiller killBox{box->pid};
    ASSERT_GT(box->pid, 0);
    EXPECT_NE(box->pid, windowPid);
    const std::string boxProc = "/proc/" + std::to_string(box->pid);
    EXPECT_EQ(std::filesystem::read_symlink(boxProc + "/exe"), std::filesystem::path(program));
    // It holds none of the program's connections to the server, and no password.
    EXPECT_EQ(TcpSocketsTo(box->pid, std::stoi(LABTRANSFER_TEST_PORT)), 0);
    EXPECT_EQ(FileText(boxProc + "/environ").find("ISC_PASSWORD="), std::string::npos);

    // A desktop that ends what it started (the program's process group) leaves the box.
    ::kill(-windowPid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool boxShown = true;
    while (boxShown && std::chrono::steady_clock::now() < end) {
        boxShown = false;
        for (const testsupport::XWindowSeen& seen : display.ShownWindows())
            boxShown = boxShown || seen.id == box->id;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(boxShown) << "the box went with the program's process group";
}

} // namespace
