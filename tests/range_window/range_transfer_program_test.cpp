// RangeTransfer as a program: a copy of it in a directory of its own, as an operator has it.

#include "fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

TEST(RangeTransferProgramTest, MissingClientLibraryEndsWithTheReportAndStatusOne) {
    TempDir dir;
    const std::string program = dir.File("RangeTransfer");
    std::filesystem::copy_file(RANGE_TRANSFER_PATH, program);
    // A FIFO without a writer blocks whoever opens it: reading Reg.INI would hang the program.
    ASSERT_EQ(mkfifo(dir.File("Reg.INI").c_str(), 0600), 0);

    const auto result = RunProcess(
        {program}, {{"LABTRANSFER_FBCLIENT", "libnope.so"}, {"QT_QPA_PLATFORM", "offscreen"}},
        {"DISPLAY", "WAYLAND_DISPLAY"}, std::chrono::seconds(30));

    ASSERT_FALSE(result.timedOut) << "Reg.INI was opened";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.err.find("Exception EIBClientError in module RangeTransfer at "),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(".\r\nInterBase library libnope.so not found in the path. Please "
                              "install InterBase to use this functionality.\r\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

} // namespace
