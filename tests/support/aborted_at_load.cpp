#include "aborted_at_load.h"

#include "temp_dir.h"

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

namespace {

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The start of the names that core files get in the working folder, when core_pattern is a
/// plain name ("core", "core.%p"); empty when cores go elsewhere (a path, a pipe to
/// systemd-coredump or apport) or none can be made at all (a hard limit of 0).
std::string CoreNamePrefix() {
    std::string pattern = FileText("/proc/sys/kernel/core_pattern");
    while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == ' '))
        pattern.pop_back();
    rlimit limit{};
    if (pattern.empty() || pattern.front() == '|' || pattern.find('/') != std::string::npos ||
        getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_max == 0)
        return {};
    return pattern.substr(0, pattern.find('%'));
}

} // namespace

AbortedAtLoad RunAbortingAtClientLoad(const std::vector<std::string>& argv,
                                      const EnvironmentSettings& setEnv, const std::string& library,
                                      const std::string& folder, const std::string& secret) {
    std::filesystem::create_directories(folder);
    const std::string record = folder + "/load-record";
    EnvironmentSettings env = setEnv;
    env.emplace_back("LABTRANSFER_FBCLIENT", library);
    env.emplace_back("LABTRANSFER_TEST_LOAD_RECORD", record);
    // In the folder, where a core file named by a plain core_pattern lands.
    std::vector<std::string> command = {
        "/bin/sh", "-c", "cd \"$0\" && ulimit -S -c \"$(ulimit -H -c)\" && exec \"$@\"", folder};
    command.insert(command.end(), argv.begin(), argv.end());

    AbortedAtLoad ended;
    ended.result = RunProcess(command, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    const std::string loaded = FileText(record);
    const std::size_t lineEnd = loaded.find('\n');
    if (lineEnd == std::string::npos) {
        ended.exposures.push_back("the stand-in client library was never loaded");
        return ended;
    }
    if (const std::string state = loaded.substr(0, lineEnd); state != "dumpable 0 core-limit 0")
        ended.exposures.push_back("the process could leave a core file (" + state + ")");
    if (loaded.find(secret, lineEnd) != std::string::npos)
        ended.exposures.push_back("the environment block it started with holds the secret");
    const std::string prefix = CoreNamePrefix();
    ended.coresLookedAt = !prefix.empty();
    if (!ended.coresLookedAt)
        return ended;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.starts_with(prefix))
            ended.exposures.push_back("it left the core file " + name +
                                      (FileText(entry.path()).find(secret) != std::string::npos
                                           ? ", holding the secret"
                                           : ""));
    }
    return ended;
}

} // namespace testsupport
