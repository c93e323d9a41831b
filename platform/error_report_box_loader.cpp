// ShowUnhandledError with the box loaded at run time, so that a program without a window links
// no Qt: on a server there is nobody to see a box, and the report goes to standard error
// without the graphical libraries being installed at all.
// Chosen at link time: DailyTransfer links this file, RangeTransfer error_report_box_linked.cpp.

#include "platform/error_report_box.h"
#include "platform/exe_path.h"

#include <dlfcn.h>

#include <string>

namespace platform {
namespace {

/// Only called when a display answers. The module is looked for beside the real executable
/// and nowhere else (never on the library search path): a program that may run as root must
/// not take code from a directory that the environment names. When it is missing (the window
/// package is not installed) there is no box, and the report goes to standard error.
bool LoadedReportBox(const char* programName, const char* utf8Text, std::size_t size) {
    const std::string path = ExecutableDirectory() + "/" + kReportBoxModule;
    // Loaded once and kept: Qt cannot be unloaded once it has run.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr)
        return false;
    const auto box = reinterpret_cast<ReportBox>(dlsym(module, kReportBoxSymbol));
    return box != nullptr && box(programName, utf8Text, size);
}

} // namespace

void ShowUnhandledError(const std::string& text) {
    ReportUnhandledError(text, &LoadedReportBox);
}

bool ShowUnhandledErrorBox(const std::string& text) {
    return ReportInBox(text, &LoadedReportBox);
}

} // namespace platform
