/*
 * Runs a private Xvfb server as a child process and acts as an ordinary X client of it. The
 * constructor spawns the server, waits on a pipe for the display number it picked, and then opens
 * the connection the other methods share; the destructor closes that connection before it ends the
 * server. Windows are looked up afresh on each call from the root's children and their properties,
 * and the id found that way is the target for synthetic key events.
 */
#include "x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

/// The descriptor on which Xvfb writes its display number once it accepts clients.
constexpr int kDisplayNumberFd = 50;

/// Reads the display number that Xvfb writes when it is ready, at most `timeout`.
std::string ReadDisplayNumber(int fd, std::chrono::milliseconds timeout) {
    std::string number;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (number.empty() || number.back() != '\n') {
        // The time left is computed again for each byte, so the bound covers the whole number. It
        // is tested before poll because a negative timeout would make poll wait without end.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("Xvfb did not start within " +
                                     std::to_string(timeout.count()) + " ms");
        char c;
        // A read of 0 means every write end is closed, so Xvfb has gone. This works because the
        // constructor closes its own copy of the write end before it reads.
        if (::read(fd, &c, 1) != 1)
            throw std::runtime_error("Xvfb ended on starting (package xvfb installed?)");
        number += c;
    }
    number.pop_back();
    return number;
}

/// A property of window as bytes; empty when it is not set.
std::string Property(Display* display, Window window, const char* name) {
    const Atom atom = XInternAtom(display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 16384 bytes come back. AnyPropertyType lets one
    // function read both text and numbers; an unset property succeeds with null data.
    if (XGetWindowProperty(display, window, atom, 0, 4096, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success ||
        data == nullptr)
        return {};
    // Format 32 comes as longs, whatever the size of a long.
    const std::size_t bytes = format == 32 ? items * sizeof(long) : items * (format / 8);
    std::string value(reinterpret_cast<const char*>(data), bytes);
    XFree(data);
    return value;
}

KeySym KeySymOf(char key) {
    if (key >= '0' && key <= '9')
        return XK_0 + (key - '0');
    if (key == '\t')
        return XK_Tab;
    if (key == ' ')
        return XK_space;
    throw std::invalid_argument(std::string("no key for '") + key + "'");
}

} // namespace

XDisplay::XDisplay() {
    int ready[2];
    // Close-on-exec keeps both original ends out of Xvfb; the copy that dup2 makes on
    // kDisplayNumberFd lacks the flag and stays open there.
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kDisplayNumberFd);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(kDisplayNumberFd);
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1024x768x24", "-noreset"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until the spawn.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed = posix_spawnp(&server_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (failed != 0) {
        ::close(ready[0]);
        throw std::runtime_error("Xvfb cannot be started (package xvfb installed?)");
    }
    // The destructor does not run for an object whose constructor throws, so a failed wait kills
    // and reaps the server here.
    try {
        name_ = ":" + ReadDisplayNumber(ready[0], std::chrono::seconds(30));
    } catch (...) {
        ::close(ready[0]);
        ::kill(server_, SIGKILL);
        ::waitpid(server_, nullptr, 0);
        throw;
    }
    ::close(ready[0]);
    display_ = XOpenDisplay(name_.c_str());
    if (display_ == nullptr)
        throw std::runtime_error("cannot open the display " + name_);
}

XDisplay::~XDisplay() {
    // Closed while the server still runs: Xlib treats a lost connection as a fatal error.
    if (display_ != nullptr)
        XCloseDisplay(display_);
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
}

std::vector<XWindowSeen> XDisplay::ShownWindows() const {
    // No window manager runs: every top-level window is a child of the root.
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<XWindowSeen> shown;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable)
            continue;
        XWindowSeen window;
        window.id = children[i];
        window.title = Property(display_, children[i], "_NET_WM_NAME");
        // A format 32 value arrives as a long, so a shorter result means the property is unset and
        // pid keeps its 0.
        if (const std::string pid = Property(display_, children[i], "_NET_WM_PID");
            pid.size() >= sizeof(long))
            window.pid = static_cast<pid_t>(*reinterpret_cast<const long*>(pid.data()));
        shown.push_back(window);
    }
    if (children != nullptr)
        XFree(children);
    return shown;
}

void XDisplay::Type(const XWindowSeen& window, const std::string& keys) const {
    XSetInputFocus(display_, window.id, RevertToParent, CurrentTime);
    XSync(display_, False);
    // Lets the program handle the focus change before the first key arrives.
    Pause();
    // Each event its own time: a release followed by a press of the same key at the same
    // time reads as the key held down.
    static Time time = 1;
    for (const char key : keys) {
        XKeyEvent event{};
        event.display = display_;
        event.window = window.id;
        event.root = DefaultRootWindow(display_);
        event.subwindow = None;
        event.same_screen = True;
        event.keycode = XKeysymToKeycode(display_, KeySymOf(key));
        for (const int type : {KeyPress, KeyRelease}) {
            event.type = type;
            // The counter is static, so it keeps growing across calls: the first key is pressed at
            // 2 and released at 3, the next at 4 and 5.
            event.time = ++time;
            XSendEvent(display_, window.id, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
                       reinterpret_cast<XEvent*>(&event));
        }
        XSync(display_, False);
        Pause();
    }
}

void XDisplay::Pause() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

} // namespace testsupport
