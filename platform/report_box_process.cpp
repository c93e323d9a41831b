#include "platform/report_box_process.h"

#include "platform/exe_path.h"
#include "platform/file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

extern char** environ;

namespace platform {
namespace {

/// What the start needs, made before any handler can run: a handler must not allocate (the
/// thread it interrupts may hold the allocator's lock) nor find anything out.
struct Prepared {
    bool ready = false;
    std::string program;                ///< argv[0], as ps shows it
    std::string argument;               ///< kReportBoxArgument
    std::vector<std::string> variables; ///< the environment, less ISC_PASSWORD
    std::vector<char*> argv, envp;      ///< pointers into the strings above, null-ended
    int text[2] = {-1, -1};             ///< the pipe of the report text, close-on-exec here
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

Prepared prepared;

bool IsPasswordVariable(const char* variable) {
    return std::strncmp(variable, "ISC_PASSWORD=", std::strlen("ISC_PASSWORD=")) == 0;
}

/// The child's descriptors: the report text as standard input, /dev/null as its output, and
/// nothing else of this process (the database sockets, the display connection), whether or not
/// their owners asked for close-on-exec.
bool PrepareDescriptors() {
    if (pipe2(prepared.text, O_CLOEXEC) != 0)
        return false;
    return posix_spawn_file_actions_init(&prepared.actions) == 0 &&
           posix_spawn_file_actions_adddup2(&prepared.actions, prepared.text[0], STDIN_FILENO) ==
               0 &&
           posix_spawn_file_actions_addopen(&prepared.actions, STDOUT_FILENO, "/dev/null", O_WRONLY,
                                            0) == 0 &&
           posix_spawn_file_actions_adddup2(&prepared.actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
           posix_spawn_file_actions_addclosefrom_np(&prepared.actions, STDERR_FILENO + 1) == 0;
}

/// A session of its own, made before the child runs the program, so that the end of this
/// process, a hangup of its terminal or a signal to its process group, however soon it comes,
/// leaves the box on screen; no signal blocked (the watchdog's thread may block some), and
/// broken pipes ending it as any program.
bool PrepareAttributes() {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    return posix_spawnattr_init(&prepared.attributes) == 0 &&
           posix_spawnattr_setflags(&prepared.attributes, POSIX_SPAWN_SETSID |
                                                              POSIX_SPAWN_SETSIGMASK |
                                                              POSIX_SPAWN_SETSIGDEF) == 0 &&
           posix_spawnattr_setsigmask(&prepared.attributes, &none) == 0 &&
           posix_spawnattr_setsigdefault(&prepared.attributes, &defaults) == 0;
}

} // namespace

void PrepareReportBoxProcess() {
    static bool prepareCalled = false;
    if (prepareCalled)
        return;
    prepareCalled = true;
    prepared.program = ExecutablePath();
    prepared.argument = std::string(kReportBoxArgument);
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        if (!IsPasswordVariable(*variable))
            prepared.variables.emplace_back(*variable);
    prepared.argv = {prepared.program.data(), prepared.argument.data(), nullptr};
    for (std::string& variable : prepared.variables)
        prepared.envp.push_back(variable.data());
    prepared.envp.push_back(nullptr);
    prepared.ready = !prepared.program.empty() && PrepareDescriptors() && PrepareAttributes();
}

bool StartReportBoxProcess(std::string_view text) noexcept {
    if (!prepared.ready)
        return false;
    pid_t child = 0;
    // posix_spawn returns once the child runs the program, its session made. The executable
    // that is running is started, even where a package upgrade has replaced its file since.
    const bool started =
        posix_spawn(&child, "/proc/self/exe", &prepared.actions, &prepared.attributes,
                    prepared.argv.data(), prepared.envp.data()) == 0;
    close(prepared.text[0]);
    // A report larger than the pipe holds is read by the box before it shows anything, so the
    // write completes; a box that did not start makes it fail with EPIPE, which is passed over
    // (SIGPIPE is ignored by the programs).
    const bool written = started && WriteAll(prepared.text[1], text);
    close(prepared.text[1]);
    prepared.ready = false; // the pipe is spent
    return written;
}

} // namespace platform
