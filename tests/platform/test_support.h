#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform_test {

/// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path; }

    /// Writes bytes to a file in the directory and returns its path.
    std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path;
};

/// Sets (or, with nullopt, removes) an environment variable and restores it when destroyed.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name;
    std::optional<std::string> saved;
};

/// What a finished subprocess left behind.
struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

/// Runs a shell command line with its output and error streams captured as bytes.
RunResult RunCommand(const std::string& commandLine);

/// Quotes a word for the shell.
std::string ShellQuoted(const std::string& word);

/// Everything written to file descriptor 2 while it is alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// Ends the capture and returns the bytes.
    std::string Finish();

private:
    TempDir dir;
    int savedFd = -1;
};

/// The whole content of a file as bytes.
std::string ReadBytes(const std::filesystem::path& path);

} // namespace platform_test
