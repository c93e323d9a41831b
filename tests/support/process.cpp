#include "process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

namespace {

// The embedded engine keeps its lock tables in files of its lock folder (/tmp/firebird unless
// FIREBIRD_LOCK names another), named after the database file's device and inode. Tests end
// processes on purpose, whose files stay behind, and a new temporary database may get the
// inode of an old one: a later test then meets a dead process's tables. So each test process
// takes a fresh lock folder below the build folder's LABTRANSFER_TEST_LOCK_ROOT, for itself and
// every process it starts (isql, the programs), and removes it when it ends. A process that
// inherits such a folder (a death test's child) keeps it: processes that share a database
// must share its locks. Made here, before main, because every suite that opens a database
// starts isql through this file, and the engine reads FIREBIRD_LOCK at its first attachment.
class PrivateLockFolder {
public:
    PrivateLockFolder() {
        const std::string_view root = LABTRANSFER_TEST_LOCK_ROOT;
        const char* inherited = std::getenv("FIREBIRD_LOCK");
        if (inherited != nullptr &&
            std::string_view(inherited).starts_with(std::string(root) + "/"))
            return;
        std::filesystem::create_directories(root);
        std::string pattern = (std::filesystem::path(root) / "test.XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        path_ = pattern;
        owner_ = getpid();
        setenv("FIREBIRD_LOCK", path_.c_str(), 1);
    }
    ~PrivateLockFolder() {
        // A forked child that exits runs this too: only the process that made it removes it.
        if (!path_.empty() && getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    PrivateLockFolder(const PrivateLockFolder&) = delete;
    PrivateLockFolder& operator=(const PrivateLockFolder&) = delete;

private:
    std::string path_;
    pid_t owner_ = -1;
};

const PrivateLockFolder lockFolder;

// The environment is assembled before fork: between fork and exec only
// async-signal-safe calls are allowed, which rules out setenv and its allocations.
std::vector<std::string> ChildEnvironment(const EnvironmentSettings& setEnv,
                                          const std::vector<std::string>& unsetEnv) {
    auto dropped = [&](std::string_view entry) {
        std::string_view name = entry.substr(0, entry.find('='));
        for (const auto& n : unsetEnv)
            if (name == n)
                return true;
        for (const auto& [n, v] : setEnv)
            if (name == n)
                return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!dropped(*e))
            env.emplace_back(*e);
    for (const auto& [name, value] : setEnv)
        env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> PointerArray(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void ClosePair(int fds[2]) {
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            close(fds[i]);
}

void KillGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
}

} // namespace

ChildProcess StartProcess(const std::vector<std::string>& argv, const EnvironmentSettings& setEnv,
                          const std::vector<std::string>& unsetEnv, StandardError standardError) {
    if (argv.empty())
        throw std::invalid_argument("StartProcess: empty argv");

    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(setEnv, unsetEnv);
    std::vector<char*> argPointers = PointerArray(args);
    std::vector<char*> envPointers = PointerArray(env);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0 ||
        pipe2(execPipe, O_CLOEXEC) != 0) {
        int e = errno;
        ClosePair(outPipe);
        ClosePair(errPipe);
        ClosePair(execPipe);
        throw std::runtime_error(std::string("StartProcess: pipe: ") + std::strerror(e));
    }
    if (standardError == StandardError::ReaderGone) {
        close(errPipe[0]);
        errPipe[0] = -1;
    }

    pid_t pid = fork();
    if (pid < 0) {
        int e = errno;
        ClosePair(outPipe);
        ClosePair(errPipe);
        ClosePair(execPipe);
        throw std::runtime_error(std::string("StartProcess: fork: ") + std::strerror(e));
    }
    if (pid == 0) {
        // Own process group, so a timeout also reaches whatever the child started.
        setpgid(0, 0);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        signal(SIGPIPE, SIG_DFL);
        execvpe(argPointers[0], argPointers.data(), envPointers.data());
        int e = errno;
        [[maybe_unused]] ssize_t n = write(execPipe[1], &e, sizeof e);
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    close(execPipe[1]);

    // The exec pipe closes on a successful exec and carries errno on a failed one.
    int execErrno = 0;
    ssize_t got;
    do
        got = read(execPipe[0], &execErrno, sizeof execErrno);
    while (got < 0 && errno == EINTR);
    close(execPipe[0]);

    ChildProcess child(pid, outPipe[0], errPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execErrno)) {
        child.Wait(std::chrono::seconds(10)); // reaps the child that never ran the program
        throw std::runtime_error("StartProcess: cannot start " + argv[0] + ": " +
                                 std::strerror(execErrno));
    }
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), outFd_(other.outFd_), errFd_(other.errFd_) {
    other.pid_ = -1;
    other.outFd_ = -1;
    other.errFd_ = -1;
}

ChildProcess::~ChildProcess() {
    if (outFd_ >= 0)
        close(outFd_);
    if (errFd_ >= 0)
        close(errFd_);
    if (pid_ > 0) {
        KillGroup(pid_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ChildProcess::Signal(int signal) const {
    if (pid_ > 0)
        kill(pid_, signal);
}

ProcessResult ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        throw std::logic_error("ChildProcess::Wait: the child was already waited for");
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = (outFd_ >= 0 ? 1 : 0) + (errFd_ >= 0 ? 1 : 0);
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            KillGroup(pid_);
            break;
        }
        int ready = poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    outFd_ = errFd_ = -1;

    // A child may close its output and still run on; the deadline holds for it too.
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid_, &status, result.timedOut ? 0 : WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR))
            break;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                KillGroup(pid_);
            } else {
                usleep(10000);
            }
        }
    }
    pid_ = -1;
    if (WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitStatus = 128 + WTERMSIG(status);
    return result;
}

bool ChildProcess::Ended() const {
    if (pid_ <= 0)
        return true;
    // Asked without reaping: the child stays a zombie until Wait collects its status.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

bool ChildProcess::HasOpen(const std::string& path) const {
    struct stat wanted {};
    if (pid_ <= 0 || stat(path.c_str(), &wanted) != 0)
        return false;
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid_) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        struct stat open {};
        if (stat(entry.path().c_str(), &open) == 0 && open.st_dev == wanted.st_dev &&
            open.st_ino == wanted.st_ino)
            return true;
    }
    return false;
}

bool ChildProcess::WaitUntilOpen(const std::string& path, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (HasOpen(path))
            return true;
        if (Ended() || std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(20000);
    }
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const EnvironmentSettings& setEnv,
                         const std::vector<std::string>& unsetEnv,
                         std::chrono::milliseconds timeout, StandardError standardError) {
    return StartProcess(argv, setEnv, unsetEnv, standardError).Wait(timeout);
}

std::string RunIntoJournal(const std::string& program, const TempDir& dir,
                           std::vector<std::string> arguments, int& exitStatus, bool nameIt) {
    const std::string journal = dir.File("journal");
    WriteFile(journal, "");
    struct stat status {};
    const std::string named = nameIt ? journal : dir.File("Reg.INI");
    if (stat(named.c_str(), &status) != 0)
        throw std::system_error(errno, std::generic_category(), named);
    arguments.insert(arguments.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>\"$J\"", program});
    const ProcessResult result = RunProcess(
        arguments,
        {{"J", journal},
         {"JOURNAL_STREAM", std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)}},
        {"DISPLAY", "WAYLAND_DISPLAY"});
    exitStatus = result.exitStatus;
    return ReadFile(journal);
}

ProcessResult RunCommand(const std::string& commandLine, std::chrono::seconds timeout) {
    // In a subshell, as a command line typed at a prompt: its own redirections and `cd`
    // stay inside it.
    return RunProcess({"/bin/sh", "-c", "( " + commandLine + "\n)"}, {}, {}, timeout);
}

std::string ShellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

} // namespace testsupport
