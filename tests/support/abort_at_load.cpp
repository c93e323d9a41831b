// A stand-in for the Firebird client library that ends the process the moment it is loaded,
// as a crash inside the real one would: abort(), so SIGABRT and a core file wherever the
// process and the machine allow one. Just before, it writes what such a core file would hold
// of the process's start into the file that LABTRANSFER_TEST_LOAD_RECORD names: the line
// "dumpable D core-limit L", then the environment block the process was started with as it
// is now (the bytes the kernel placed on the stack, which a core file keeps whatever
// unsetenv did to the pointers). Loaded by naming it in LABTRANSFER_FBCLIENT.

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/// The start and end of the environment block: fields 50 and 51 of /proc/self/stat.
bool EnvironmentBlock(unsigned long& start, unsigned long& end) {
    char stat[4096] = {};
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    // The command name (field 2) may hold blanks and parentheses: count from its end.
    const char* rest = got > 0 ? std::strrchr(stat, ')') : nullptr;
    if (rest == nullptr)
        return false;
    int field = 2;
    for (const char* at = rest + 1; *at != '\0'; ++at) {
        if (*at != ' ')
            continue;
        ++field;
        if (field == 50)
            return std::sscanf(at + 1, "%lu %lu", &start, &end) == 2;
    }
    return false;
}

__attribute__((constructor)) void AbortAtLoad() {
    if (const char* record = std::getenv("LABTRANSFER_TEST_LOAD_RECORD")) {
        const int fd = open(record, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            rlimit core{};
            getrlimit(RLIMIT_CORE, &core);
            dprintf(fd, "dumpable %d core-limit %llu\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0),
                    static_cast<unsigned long long>(core.rlim_cur));
            unsigned long start = 0, end = 0;
            if (EnvironmentBlock(start, end) && end > start)
                (void)!write(fd, reinterpret_cast<const void*>(start), end - start);
            close(fd);
        }
    }
    std::abort();
}

} // namespace
