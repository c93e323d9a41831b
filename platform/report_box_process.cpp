#include "platform/report_box_process.h"

#include "platform/exe_path.h"
#include "platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace platform {
namespace {

/// What the start needs, made before any handler can run: a handler must not allocate (the
/// thread it interrupts may hold the allocator's lock in a child made by fork).
struct Prepared {
    bool ready = false;
    std::string program;                ///< argv[0], as ps shows it
    std::string argument;               ///< kReportBoxArgument
    std::vector<std::string> variables; ///< the environment, less ISC_PASSWORD
    std::vector<char*> argv, envp;      ///< pointers into the strings above, null-ended
    int devNull = -1;                   ///< opened close-on-exec; the child's output
    int lastDescriptor = 1023;          ///< for closing one by one where close_range is not
};

Prepared prepared;

bool IsPasswordVariable(const char* variable) {
    return std::strncmp(variable, "ISC_PASSWORD=", std::strlen("ISC_PASSWORD=")) == 0;
}

/// The child between fork and exec: only async-signal-safe calls, and no return.
[[noreturn]] void BecomeReportBox(int textFd) noexcept {
    // The watchdog's thread may block signals; the box is an ordinary program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(textFd, STDIN_FILENO) < 0 || dup2(prepared.devNull, STDOUT_FILENO) < 0 ||
        dup2(prepared.devNull, STDERR_FILENO) < 0)
        _exit(127);
    // The database sockets, the display connection and every other descriptor of the
    // program stay behind, whether or not their owner asked for close-on-exec.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd <= prepared.lastDescriptor; ++fd)
            close(fd);
    // A session of its own: the end of the program, a hangup of its terminal or a signal to
    // its process group leave the box on screen.
    setsid();
    // The executable that is running, even where a package upgrade has replaced its file.
    execve("/proc/self/exe", prepared.argv.data(), prepared.envp.data());
    _exit(127);
}

} // namespace

void PrepareReportBoxProcess() {
    prepared.program = ExecutablePath();
    prepared.argument = std::string(kReportBoxArgument);
    prepared.variables.clear();
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        if (!IsPasswordVariable(*variable))
            prepared.variables.emplace_back(*variable);
    prepared.argv = {prepared.program.data(), prepared.argument.data(), nullptr};
    prepared.envp.clear();
    for (std::string& variable : prepared.variables)
        prepared.envp.push_back(variable.data());
    prepared.envp.push_back(nullptr);
    if (prepared.devNull < 0)
        prepared.devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (const long limit = sysconf(_SC_OPEN_MAX); limit > 0)
        prepared.lastDescriptor = static_cast<int>(limit - 1);
    prepared.ready = !prepared.program.empty() && prepared.devNull >= 0;
}

bool StartReportBoxProcess(std::string_view text) noexcept {
    if (!prepared.ready)
        return false;
    int textPipe[2];
    if (pipe2(textPipe, O_CLOEXEC) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0)
        BecomeReportBox(textPipe[0]);
    close(textPipe[0]);
    // A report larger than the pipe holds is read by the box before it shows anything, so the
    // write completes; a box that failed to start makes it fail with EPIPE, which is passed
    // over (SIGPIPE is ignored by the programs).
    const bool written = child > 0 && WriteAll(textPipe[1], text);
    close(textPipe[1]);
    return written;
}

} // namespace platform
