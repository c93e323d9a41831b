// ShowUnhandledError with the box linked into the program.
// Chosen at link time: RangeTransfer links this file, DailyTransfer error_report_box_loader.cpp.

#include "platform/error_report_box.h"

namespace platform {

void ShowUnhandledError(const std::string& text) {
    ReportUnhandledError(text, &ShowReportBox);
}

bool ShowUnhandledErrorBox(const std::string& text) {
    return ReportInBox(text, &ShowReportBox);
}

} // namespace platform
