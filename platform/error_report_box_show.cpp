#include "platform/error_report.h"
#include "platform/error_report_box.h"
#include "platform/exe_path.h"
#include "platform/win1251.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

bool ReportInBox(const std::string& text, ReportBox box) {
    // The fixed parts of the text are ASCII, so only the message bytes change; Qt reads UTF-8.
    const auto utf8Text = TextToUtf8(text);
    if (box != nullptr && DisplayAvailable()) {
        // The box's application, when it has to make one, starts on a platform that answers.
        const char* requested = std::getenv("QT_QPA_PLATFORM");
        const std::string platforms = QtPlatformsToTry(requested != nullptr ? requested : "");
        if (!platforms.empty()) {
            setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
            if (box(ExecutableFileName().c_str(), utf8Text.data(), utf8Text.size()))
                return true;
        }
    }
    return false;
}

void ReportUnhandledError(const std::string& text, ReportBox box) {
    if (ReportInBox(text, box))
        return;
    // The terminal and the journal read UTF-8.
    const auto utf8Text = TextToUtf8(text);
    std::fwrite(utf8Text.data(), 1, utf8Text.size(), stderr);
    std::fflush(stderr);
}

void ShowUnhandledError(const std::exception& e) {
    ShowUnhandledError(UnhandledErrorText(e));
}

} // namespace platform
