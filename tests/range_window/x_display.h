#pragma once
// A real X display for a program test: an Xvfb server of the test's own, on which the program
// under test shows its windows as on a desktop, and an X client that finds those windows by
// the process that owns them, types into them and reads their titles. The offscreen platform
// cannot do this: what one process shows there, no other can see.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace testsupport {

/// One top-level window on the display.
struct XWindowSeen {
    unsigned long id = 0;
    std::string title; ///< _NET_WM_NAME, UTF-8
    pid_t pid = 0;     ///< _NET_WM_PID: the process that shows it (0 when unset)
};

class XDisplay {
public:
    /// Starts Xvfb on a free display number; throws std::runtime_error when it cannot be had.
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    /// The DISPLAY value of this server (":N").
    const std::string& Name() const { return name_; }

    /// The top-level windows that are on screen (mapped) now.
    std::vector<XWindowSeen> ShownWindows() const;

    /// Polls ShownWindows until one satisfies `wanted` or `timeout` passes.
    template <typename Predicate>
    std::optional<XWindowSeen> WaitForWindow(Predicate wanted,
                                             std::chrono::milliseconds timeout) const;

    /// Gives `window` the keyboard focus and types `keys` into it, one key pressed and released
    /// after another: digits, '\t' (Tab) and ' ' (Space).
    void Type(const XWindowSeen& window, const std::string& keys) const;

private:
    void Pause() const;

    pid_t server_ = -1;
    std::string name_;
    _XDisplay* display_ = nullptr;
};

template <typename Predicate>
std::optional<XWindowSeen> XDisplay::WaitForWindow(Predicate wanted,
                                                   std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        for (const XWindowSeen& window : ShownWindows())
            if (wanted(window))
                return window;
        Pause();
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

} // namespace testsupport
