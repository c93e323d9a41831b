/*
 * Checks that a program finds its own real file and directory whatever the working directory or
 * the way it was started. The expected paths are fixed at build time and made canonical; they are
 * compared with what the platform functions return in this process and with what a helper program
 * prints when started through a symlink.
 */
#include "platform/exe_path.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform_test::ShellQuoted;

// The build system knows where it put this binary; that is independent of how it was started.
const fs::path testsBinary = fs::canonical(PLATFORM_TESTS_BINARY);
const fs::path helperBinary = fs::canonical(PLATFORM_HELPER_BINARY);

class ExecutableLocation : public testing::Test {
protected:
    void SetUp() override { savedCwd = fs::current_path(); }
    // The working directory belongs to the whole process, so without this later tests would start
    // in a temporary directory that may be gone.
    void TearDown() override { fs::current_path(savedCwd); }

    fs::path savedCwd;
};

TEST_F(ExecutableLocation, IsTheBinaryNotTheWorkingDirectory) {
    const platform_test::TempDir elsewhere;
    fs::current_path(elsewhere.Path());
    EXPECT_EQ(platform::ExecutablePath(), testsBinary.string());
    EXPECT_EQ(platform::ExecutableDirectory(), testsBinary.parent_path().string());
    EXPECT_EQ(platform::ExecutableFileName(), "platform_tests");
}

TEST_F(ExecutableLocation, DirectoryHasNoTrailingSeparator) {
    const auto directory = platform::ExecutableDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), '/');
    EXPECT_EQ(directory + "/" + platform::ExecutableFileName(), platform::ExecutablePath());
}

// A program started through a symlink, by a relative argv[0], from another directory still
// finds the directory it really lives in.
TEST_F(ExecutableLocation, StartedThroughSymlinkGivesRealFile) {
    const platform_test::TempDir elsewhere;
    fs::create_symlink(helperBinary, elsewhere.Path() / "linked");
    const auto result = platform_test::RunCommand("cd " + ShellQuoted(elsewhere.Path().string()) +
                                                  " && ./linked paths");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The helper's paths mode prints path, directory and file name in this order, one a line, and
    // the reads must follow it.
    std::istringstream lines(result.out);
    std::string path, directory, fileName;
    std::getline(lines, path);
    std::getline(lines, directory);
    std::getline(lines, fileName);
    EXPECT_EQ(path, helperBinary.string());
    EXPECT_EQ(directory, helperBinary.parent_path().string());
    EXPECT_EQ(fileName, "platform_helper");
}

} // namespace
