// ShowUnhandledError with the box linked into the program.

#include "platform/error_report_box.h"

namespace platform {

void ShowUnhandledError(const std::string& text) {
    ReportUnhandledError(text, &ShowReportBox);
}

} // namespace platform
