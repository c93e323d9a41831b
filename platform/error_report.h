#pragma once
// The unhandled-error report: its text, where the error was raised, and whether a box can be shown.

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace platform {

/// Where an error was raised: the file name of the module holding the raising code and the
/// address of that code relative to the start of the module.
struct RaiseSite {
    std::string module;
    std::uintptr_t offset = 0;
};

/// The raise site recorded when e was thrown on this thread (a rethrow keeps the original
/// site). An error that was never thrown, or was thrown on another thread, gives the running
/// executable's file name and offset 0.
RaiseSite RaiseSiteOf(const std::exception& e);

/// The module and module-relative address of code that made a call returning to
/// returnAddress; the running executable's file name and offset 0 when none is found.
RaiseSite CodeSiteOf(const void* returnAddress);

/// The dynamic class name of e without namespace qualification ("runtime_error").
std::string ErrorClassName(const std::exception& e);

/// message with a "." appended unless it is empty or already ends with ".".
std::string WithFinalFullStop(std::string_view message);

/// message with a "." appended when it is not empty and its last byte is above "." in code
/// order, so that a message ending in ".", "!", ",", "-", ")" or a blank gets none.
std::string WithReportFullStop(std::string_view message);

/// The unhandled-error report: "Exception <class> in module <module> at <offset>.\r\n
/// <message>[.]\r\n", the offset as eight upper-case hexadecimal digits. Bytes of the message
/// are kept as they are.
std::string UnhandledErrorText(std::string_view className, std::string_view module,
                               std::uintptr_t offset, std::string_view message);

/// The unhandled-error report of e, with its class name, raise site and message.
std::string UnhandledErrorText(const std::exception& e);

/// text (lines ending in LF, a hint) with its lines ending in CR LF, as the report's own lines
/// end: what follows the report on a terminal or in cron's mail then has one kind of line end.
std::string WithReportLineEnds(std::string_view text);

/// Whether the report box can be shown. With Qt's default platform (X, or Wayland when
/// QT_QPA_PLATFORM asks for it) the display must answer, since Qt ends the process when it
/// cannot reach it; with another platform named in QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY
/// being set is enough.
bool DisplayAvailable();

/// The Qt platforms worth trying, as a QT_QPA_PLATFORM list ("wayland;xcb"): those of
/// `requested` (a -platform argument or QT_QPA_PLATFORM; empty: Qt's own choice between
/// Wayland and X) whose display answers. A platform that needs no display (offscreen, vnc)
/// is kept as named. Empty when none remains: Qt would end the process on starting.
std::string QtPlatformsToTry(std::string_view requested);

/// Whether the X server named like DISPLAY ("[host]:number[.screen]") accepts a connection.
bool XDisplayReachable(std::string_view display);

/// Whether the Wayland compositor socket named like WAYLAND_DISPLAY accepts a connection.
bool WaylandReachable(std::string_view name);

} // namespace platform
