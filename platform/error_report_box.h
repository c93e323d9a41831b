#pragma once

#include <cstddef>
#include <exception>
#include <string>

namespace platform {

/// Shows the unhandled-error report text: with a display, a modal "Application Error" box with
/// the stop icon and one OK button, owned by no window (a QApplication is created for it when
/// none exists); without one, or where no box can be had, the text on standard error. WIN1251
/// bytes in the text are shown as the letters they stand for. Returns when the box is dismissed.
///
/// Two libraries define it: platform_box, with the box linked in (for a program that has Qt
/// anyway), and platform_box_loader, which loads the box module beside the executable only
/// when a display answers, so that a program linked with it needs no Qt where none is shown.
void ShowUnhandledError(const std::string& text);

/// Shows UnhandledErrorText(e) as above.
void ShowUnhandledError(const std::exception& e);

/// The box alone: shows the text as ShowUnhandledError does and returns true once it is
/// dismissed, or returns false, having written nothing, where no box can be had (no display,
/// no platform to start, the box module not installed). Defined beside ShowUnhandledError.
bool ShowUnhandledErrorBox(const std::string& text);

/// The box itself: shows the UTF-8 text of size bytes and returns true once it is dismissed,
/// or returns false at once when this process cannot host a box (its application object is a
/// QCoreApplication without widgets). programName becomes the application's name when a
/// QApplication has to be created for the box.
using ReportBox = bool (*)(const char* programName, const char* utf8Text, std::size_t size);

/// The Qt box of the report (platform_box and the box module).
bool ShowReportBox(const char* programName, const char* utf8Text, std::size_t size);

/// ShowUnhandledError with the given box, or none: decodes the text, asks whether a display
/// answers, and falls back to standard error when there is none or the box declines.
void ReportUnhandledError(const std::string& text, ReportBox box);

/// ShowUnhandledErrorBox with the given box: false where none could be shown.
bool ReportInBox(const std::string& text, ReportBox box);

/// The platforms of the QT_QPA_PLATFORM-style `platforms` list whose plugin is installed
/// (in the Qt plugin folders or QT_QPA_PLATFORM_PLUGIN_PATH), in the same form; empty when
/// none is. Qt ends the process when it cannot start a platform, so a program asks this
/// before it creates its application object.
std::string QtPlatformsInstalled(const std::string& platforms);

/// The file name of the box module, looked for in the directory of the running executable.
inline constexpr const char* kReportBoxModule = "error_report_box.so";

/// The C name under which the box module exports ShowReportBox.
inline constexpr const char* kReportBoxSymbol = "LabTransferShowReportBox";

} // namespace platform
