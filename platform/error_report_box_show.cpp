#include "platform/error_report.h"
#include "platform/error_report_box.h"
#include "platform/exe_path.h"
#include "platform/win1251.h"

#include <cstdio>

namespace platform {

void ReportUnhandledError(const std::string& text, ReportBox box) {
    // The fixed parts of the text are ASCII, so only the message bytes change; the terminal
    // and the journal read UTF-8.
    const auto utf8Text = TextToUtf8(text);
    if (box != nullptr && DisplayAvailable() &&
        box(ExecutableFileName().c_str(), utf8Text.data(), utf8Text.size()))
        return;
    std::fwrite(utf8Text.data(), 1, utf8Text.size(), stderr);
    std::fflush(stderr);
}

void ShowUnhandledError(const std::exception& e) {
    ShowUnhandledError(UnhandledErrorText(e));
}

} // namespace platform
