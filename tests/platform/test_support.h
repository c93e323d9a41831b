#pragma once
// The platform suite's names for the shared test support (tests/support): temporary folders,
// child processes, the environment and standard error.

#include "process.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <filesystem>
#include <string>

namespace platform_test {

using testsupport::RunCommand;
using testsupport::ScopedEnv;
using testsupport::ShellQuoted;
using testsupport::StderrCapture;
using testsupport::TempDir;
using RunResult = testsupport::ProcessResult;

/// The whole content of a file as bytes.
inline std::string ReadBytes(const std::filesystem::path& path) {
    return testsupport::ReadFile(path);
}

} // namespace platform_test
