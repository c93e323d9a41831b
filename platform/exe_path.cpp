#include "platform/exe_path.h"

#include <filesystem>
#include <system_error>

namespace platform {

std::string ExecutablePath() {
    // The kernel keeps this link pointing at the resolved file that was executed, which is
    // what a settings file "next to the program" means even when started through a symlink.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string{} : path.string();
}

std::string ExecutableDirectory() {
    const auto path = ExecutablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

std::string ExecutableFileName() {
    const auto path = ExecutablePath();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace platform
