// DailyTransfer: copies the laboratory results of the server's current day, then ends.
// Exit status: 0 after a complete run, 1 after an error that ended it (the unhandled-error
// report), 2 after a complete run in which some tests could not be copied, 64 after wrong
// arguments.

#include "daily/arguments.h"
#include "daily/daily_run.h"
#include "platform/error_report_box.h"
#include "platform/termination.h"
#include "transfer/connections.h"

#include <sysexits.h>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    platform::EndOnTerminationSignals();
    const DailyArguments arguments = ParseDailyArguments({argv + 1, argv + argc});
    switch (arguments.Do) {
    case DailyArguments::Action::Help:
        Print(stdout, DailyUsage(SettingsFilePath()));
        return 0;
    case DailyArguments::Action::Version:
        Print(stdout, DailyVersion());
        return 0;
    case DailyArguments::Action::Refuse:
        Print(stderr, arguments.Refusal);
        return EX_USAGE;
    case DailyArguments::Action::Run:
        break;
    }

    std::unique_ptr<TDM> dm;
    try {
        dm = std::make_unique<TDM>();
        const int failedTests = DailyRun(*dm, std::cerr);
        dm.reset();
        return failedTests > 0 ? 2 : 0;
    } catch (const std::exception& error) {
        // The report comes first; the data module is destroyed after it is dismissed, which
        // gives each transaction still active its forced end.
        platform::ShowUnhandledError(error);
    } catch (...) {
        platform::ShowUnhandledError(std::runtime_error("unknown failure"));
    }
    dm.reset();
    return 1;
}
