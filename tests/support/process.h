#pragma once
// Child processes for tests, one way for every suite: started with this process's
// environment changed as asked, standard input empty, standard output and error collected,
// and ended with everything they started when they outlive their time.

#include "temp_dir.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace testsupport {

using namespace std::chrono_literals;

/// What a child process did.
struct ProcessResult {
    /// The exit status; 128 + the signal number when a signal ended the child.
    int exitStatus = -1;
    std::string out, err;
    /// Set when the child outlived its time and was killed.
    bool timedOut = false;
};

/// Variables to set in a child's environment, as name and value.
using EnvironmentSettings = std::vector<std::pair<std::string, std::string>>;

/// Where a child's standard error goes: collected like its output, or into a pipe whose
/// reader has gone before the child starts (as `program 2>&1 | head` once head has ended).
enum class StandardError { Collected, ReaderGone };

/// A started child process, in a process group of its own. Its output waits in pipes until
/// Wait reads it. A child that was not waited for is killed with its group and reaped when
/// the object goes.
class ChildProcess {
public:
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t Pid() const { return pid_; }
    /// Sends `signal` to the child alone (not to its group).
    void Signal(int signal) const;
    /// Whether the child has ended (it stays to be reaped by Wait).
    bool Ended() const;
    /// Whether the child has the file `path` open now (one of its descriptors is that file):
    /// how a test learns from the child itself that it has attached a database.
    bool HasOpen(const std::string& path) const;
    /// Polls HasOpen until it holds, the child ends or `timeout` passes; true when it held.
    bool WaitUntilOpen(const std::string& path, std::chrono::milliseconds timeout) const;
    /// Collects the child's output until it ends, at most `timeout`; a child still running
    /// then is killed with its group and the result says timedOut. Once only.
    ProcessResult Wait(std::chrono::milliseconds timeout);

private:
    friend ChildProcess StartProcess(const std::vector<std::string>&, const EnvironmentSettings&,
                                     const std::vector<std::string>&, StandardError);
    ChildProcess(pid_t pid, int outFd, int errFd) : pid_(pid), outFd_(outFd), errFd_(errFd) {}

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
};

/// Starts argv[0] (searched in PATH when it has no "/") with the remaining arguments. The
/// child gets this process's environment, less `unsetEnv`, plus `setEnv`, and SIGPIPE as a
/// shell gives it (a test runner may ignore it, which a child would inherit). Throws
/// std::runtime_error when the program cannot be started at all.
ChildProcess StartProcess(const std::vector<std::string>& argv,
                          const EnvironmentSettings& setEnv = {},
                          const std::vector<std::string>& unsetEnv = {},
                          StandardError standardError = StandardError::Collected);

/// StartProcess, then Wait: runs the program to its end or its timeout.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const EnvironmentSettings& setEnv = {},
                         const std::vector<std::string>& unsetEnv = {},
                         std::chrono::milliseconds timeout = 60s,
                         StandardError standardError = StandardError::Collected);

/// Runs `program` with `arguments` and standard error a file that JOURNAL_STREAM names (with
/// nameIt false, another file is named), as systemd starts a service, no display; returns
/// what it wrote there and sets `exitStatus`. The file is `journal` in `dir`.
std::string RunIntoJournal(const std::string& program, const TempDir& dir,
                           std::vector<std::string> arguments, int& exitStatus, bool nameIt = true);

/// Runs a shell command line (sh -c) in a subshell, with the same collection and limits.
ProcessResult RunCommand(const std::string& commandLine, std::chrono::seconds timeout = 240s);

/// Quotes a word for the shell.
std::string ShellQuoted(const std::string& word);

} // namespace testsupport
