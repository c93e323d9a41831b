#include "platform/error_report.h"

#include "platform/exe_path.h"
#include "platform/throw_hook.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform {
namespace {

std::string BaseName(const char* path) {
    const std::string_view name(path);
    const auto slash = name.rfind('/');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

} // namespace

RaiseSite RaiseSiteOf(const std::exception& e) {
    // The runtime is handed the complete thrown object; a handler may hold a base subobject
    // at another address (multiple inheritance), so compare complete objects.
    const auto* returnAddress =
        static_cast<const char*>(detail::RaisingCodeOf(dynamic_cast<const void*>(&e)));
    if (returnAddress == nullptr)
        return {ExecutableFileName(), 0};
    // Look up the byte before the return address: a call to a noreturn function can be the
    // last instruction of a module's code, and its return address then lies beyond it.
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(returnAddress - 1, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) ==
            0 ||
        module == nullptr)
        return {ExecutableFileName(), 0};
    const auto offset = reinterpret_cast<std::uintptr_t>(returnAddress) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    // The dynamic loader names the main program by argv[0], or not at all.
    if (module->l_name == nullptr || module->l_name[0] == '\0')
        return {ExecutableFileName(), offset};
    return {BaseName(module->l_name), offset};
}

std::string ErrorClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
    const std::string_view name = status == 0 && demangled ? demangled.get() : mangled;
    // Drop the qualification of the class itself only, not "::" inside template arguments or
    // in "(anonymous namespace)".
    std::size_t nameStart = 0;
    int depth = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(')
            ++depth;
        else if (c == '>' || c == ')')
            --depth;
        else if (depth == 0 && c == ':' && i + 1 < name.size() && name[i + 1] == ':')
            nameStart = i + 2;
    }
    return std::string(name.substr(nameStart));
}

std::string WithFinalFullStop(std::string_view message) {
    std::string result(message);
    if (!result.empty() && result.back() != '.')
        result += '.';
    return result;
}

std::string WithReportFullStop(std::string_view message) {
    std::string result(message);
    if (!result.empty() && static_cast<unsigned char>(result.back()) > '.')
        result += '.';
    return result;
}

std::string UnhandledErrorText(std::string_view className, std::string_view module,
                               std::uintptr_t offset, std::string_view message) {
    std::array<char, 9> address{};
    std::snprintf(address.data(), address.size(), "%08X",
                  static_cast<unsigned>(offset & 0xFFFFFFFFu));
    std::string text = "Exception ";
    text += className;
    text += " in module ";
    text += module;
    text += " at ";
    text += address.data();
    text += ".\r\n";
    text += WithFinalFullStop(message);
    text += "\r\n";
    return text;
}

std::string UnhandledErrorText(const std::exception& e) {
    const auto site = RaiseSiteOf(e);
    return UnhandledErrorText(ErrorClassName(e), site.module, site.offset, e.what());
}

bool DisplayAvailable() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

} // namespace platform
