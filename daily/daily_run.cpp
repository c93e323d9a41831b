#include "daily/daily_run.h"

#include "platform/win1251.h"

#include <cstdio>
#include <ostream>

std::string FailedTestLine(const TestFailure& failure) {
    const auto day = failure.Day.Ymd();
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    std::string message = platform::Win1251ToUtf8(failure.Message);
    // One line per test: a multi-line server text is joined.
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    return "DailyTransfer: test not copied: card " + std::to_string(failure.Nom) + ", type code " +
           std::to_string(failure.Codis) + ", day " + date + ", indicator \"" +
           platform::Win1251ToUtf8(failure.IndicatorName) + "\": " + message + "\n";
}

TransferOptions DailyTransferOptions(std::ostream& failures, int& failedTests) {
    TransferOptions options;
    options.DateFilter = TDateFilter::ServerToday;
    options.MatchPatronymic = false;
    // A failed test is skipped so that the rest of the day is still copied, but it is
    // reported: a scheduler must learn that some results were not copied.
    options.OnTestFailed = [&failures, &failedTests](const TestFailure& failure) {
        ++failedTests;
        failures << FailedTestLine(failure) << std::flush;
    };
    return options;
}

int DailyRun(TDM& dm, std::ostream& failures) {
    int failedTests = 0;
    dm.OpenConnections();
    TransferAnalyses(dm, DailyTransferOptions(failures, failedTests));
    dm.CloseConnections();
    return failedTests;
}
