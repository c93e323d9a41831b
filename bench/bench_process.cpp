/*
 * Starts a program with a changed environment, waits for it and returns its exit status, peak
 * memory and, if captured, its output. The argument and environment texts are prepared first, then
 * the redirections, and a captured pipe is read to its end before the wait. Failing to start or to
 * wait throws, while a child's own non-zero exit is only returned.
 */
#include "bench/bench_process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

// Inherited entries named in changes are dropped before the new values are added, so no changed
// variable appears twice and one without a value is simply absent.
std::vector<std::string> ChildEnvironment(const EnvironmentChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        const std::string name = line.substr(0, line.find('='));
        if (changes.find(name) == changes.end())
            result.push_back(line);
    }
    for (const auto& [name, value] : changes)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}

// The pointers refer into texts, which must outlive them and stay unmodified. The closing null
// marks the end of the array for posix_spawnp.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

// argv must hold at least the program name, since args[0] is read unconditionally. When output is
// captured, standard error stays the parent's.
ChildResult RunChild(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                     const std::string& logFile) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(changes);
    std::vector<char*> argPointers = Pointers(args);
    std::vector<char*> envPointers = Pointers(env);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (logFile.empty()) {
        // Close-on-exec keeps the original pipe ends out of the started program; the copy that
        // dup2 makes on standard output lacks the flag and stays open.
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    pid_t pid = 0;
    const int spawnError = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr,
                                        argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop below would never see end of file.
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    if (spawnError != 0) {
        if (pipeFds[0] >= 0)
            close(pipeFds[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawnError));
    }

    ChildResult result;
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // would never exit.
    if (pipeFds[0] >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n > 0)
                result.output.append(buffer, static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(pipeFds[0]);
    }

    int status = 0;
    rusage usage{};
    // wait4 reports this child's usage, whereas RUSAGE_CHILDREN would give the largest peak among
    // all children waited for so far. An interrupted wait is repeated.
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            throw std::runtime_error(std::string("wait4: ") + std::strerror(errno));
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakRssKb = usage.ru_maxrss;
    return result;
}

} // namespace bench
