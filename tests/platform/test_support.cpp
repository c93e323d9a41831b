/*
 * Gives tests a temporary folder, a scoped environment variable, shell commands run to completion
 * and a capture of standard error. A command run and a capture each write to files in a TempDir of
 * their own and get the text back through ReadBytes before that folder is removed. The environment
 * and descriptor 2 belong to the whole process, so overlapping guards must end in reverse order.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace platform_test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "platform_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::filesystem::path TempDir::WriteFile(const std::string& name, const std::string& bytes) const {
    const auto file = path / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name(std::move(name)) {
    // Copied before setenv or unsetenv, which may invalidate the pointer from getenv; a variable
    // that was unset stays distinct from an empty one.
    if (const char* old = std::getenv(this->name.c_str()))
        saved = old;
    if (value)
        setenv(this->name.c_str(), value->c_str(), 1);
    else
        unsetenv(this->name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (saved)
        setenv(name.c_str(), saved->c_str(), 1);
    else
        unsetenv(name.c_str());
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string ShellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        // A single quote closes the word, adds an escaped quote and reopens it: a'b becomes
        // 'a'\''b'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

RunResult RunCommand(const std::string& commandLine) {
    TempDir dir;
    const auto outPath = dir.Path() / "out";
    const auto errPath = dir.Path() / "err";
    // The subshell makes the redirections cover a whole list such as a; b, not just its last
    // command.
    const auto full = "( " + commandLine + " ) >" + ShellQuoted(outPath.string()) + " 2>" +
                      ShellQuoted(errPath.string()) + " </dev/null";
    const int status = std::system(full.c_str());
    RunResult result;
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadBytes(outPath);
    result.err = ReadBytes(errPath);
    return result;
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    savedFd = dup(2);
    const int fd = open((dir.Path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
}

std::string StderrCapture::Finish() {
    // savedFd becomes -1 after the first call, so the destructor's call does not restore a second
    // time.
    if (savedFd >= 0) {
        std::fflush(stderr);
        dup2(savedFd, 2);
        close(savedFd);
        savedFd = -1;
    }
    return ReadBytes(dir.Path() / "stderr");
}

StderrCapture::~StderrCapture() {
    Finish();
}

} // namespace platform_test
