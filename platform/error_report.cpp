#include "platform/error_report.h"

#include "platform/exe_path.h"
#include "platform/throw_hook.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    return CodeSiteOf(detail::RaisingCodeOf(dynamic_cast<const void*>(&e)));
}

RaiseSite CodeSiteOf(const void* returnAddress) {
    const auto* code = static_cast<const char*>(returnAddress);
    if (code == nullptr)
        return {ExecutableFileName(), 0};
    // Look up the byte before the return address: a call to a noreturn function can be the
    // last instruction of a module's code, and its return address then lies beyond it.
    Dl_info info{};
    link_map* module = nullptr;
    if (dladdr1(code - 1, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return {ExecutableFileName(), 0};
    const auto offset =
        reinterpret_cast<std::uintptr_t>(code) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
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

std::string WithReportLineEnds(std::string_view text) {
    std::string result;
    result.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            result += '\r';
        result += text[i];
    }
    return result;
}

namespace {

/// Whether a stream socket at this path (or, for X, in the abstract namespace) accepts.
bool UnixSocketAccepts(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool accepted = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return accepted;
}

/// Whether a TCP connection to host:port can be made within a second.
bool TcpAccepts(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool accepted = false;
    for (addrinfo* a = found; a != nullptr && !accepted; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            accepted = true;
        } else if (errno == EINPROGRESS) {
            pollfd waiting{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            accepted = poll(&waiting, 1, 1000) == 1 &&
                       getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
        }
        close(fd);
    }
    freeaddrinfo(found);
    return accepted;
}

} // namespace

bool XDisplayReachable(std::string_view display) {
    // [protocol/][host]:number[.screen]
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view host = display.substr(0, colon);
    if (const std::size_t slash = host.find('/'); slash != std::string_view::npos)
        host = host.substr(slash + 1);
    std::string_view number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos ||
        number.size() > 5)
        return false;
    const int n = std::stoi(std::string(number));
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::string(number);
        return UnixSocketAccepts(path, true) || UnixSocketAccepts(path, false);
    }
    return TcpAccepts(std::string(host), 6000 + n);
}

bool WaylandReachable(std::string_view name) {
    if (name.starts_with("/"))
        return UnixSocketAccepts(std::string(name), false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0')
        return false;
    return UnixSocketAccepts(std::string(runtime) + "/" + std::string(name), false);
}

bool DisplayAvailable() {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    const std::string_view platformName = chosen != nullptr ? chosen : "";
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool displaySet = display != nullptr && display[0] != '\0';
    const bool waylandSet = wayland != nullptr && wayland[0] != '\0';
    // A platform chosen by name is Qt's business; the variables say whether a person is there.
    if (!platformName.empty() && !platformName.starts_with("xcb") &&
        !platformName.starts_with("wayland"))
        return displaySet || waylandSet;
    // Qt ends the process when its display cannot be reached, and the report would be lost
    // with it: a stale DISPLAY (the session is gone, a scheduler inherited the variable) must
    // send the report to standard error instead.
    if (!platformName.starts_with("wayland") && displaySet && XDisplayReachable(display))
        return true;
    return !platformName.starts_with("xcb") && waylandSet && WaylandReachable(wayland);
}

std::string QtPlatformsToTry(std::string_view requested) {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const auto xAnswers = [display] {
        return display != nullptr && display[0] != '\0' && XDisplayReachable(display);
    };
    const auto waylandAnswers = [wayland] {
        return wayland != nullptr && wayland[0] != '\0' && WaylandReachable(wayland);
    };
    std::string list;
    const auto add = [&list](std::string_view name) {
        if (!list.empty())
            list += ';';
        list += name;
    };
    if (requested.empty()) {
        // Qt's default: Wayland in a Wayland session, X otherwise, each where it answers.
        const char* session = std::getenv("XDG_SESSION_TYPE");
        const bool waylandFirst = session != nullptr && std::string_view(session) == "wayland";
        if (waylandFirst && waylandAnswers())
            add("wayland");
        if (xAnswers())
            add("xcb");
        if (!waylandFirst && waylandAnswers())
            add("wayland");
        return list;
    }
    for (std::size_t start = 0; start <= requested.size();) {
        std::size_t end = requested.find(';', start);
        if (end == std::string_view::npos)
            end = requested.size();
        const std::string_view item = requested.substr(start, end - start);
        start = end + 1;
        // A platform's name may carry its options after a colon ("offscreen:size=...").
        const std::string_view name = item.substr(0, item.find(':'));
        if (name.empty())
            continue;
        if (name == "xcb" ? xAnswers() : name.starts_with("wayland") ? waylandAnswers() : true)
            add(item);
    }
    return list;
}

} // namespace platform
