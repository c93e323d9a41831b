#pragma once

#include <exception>
#include <string>

namespace platform {

/// Shows the unhandled-error report text: with a display, a modal "Application Error" box with
/// the stop icon and one OK button, owned by no window (a QApplication is created for it when
/// none exists); without one, the text on standard error. WIN1251 bytes in the text are shown
/// as the letters they stand for. Returns when the box is dismissed.
void ShowUnhandledError(const std::string& text);

/// Shows UnhandledErrorText(e) as above.
void ShowUnhandledError(const std::exception& e);

} // namespace platform
