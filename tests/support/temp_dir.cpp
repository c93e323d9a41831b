/*
 * Creates uniquely named temporary folders and moves whole files as raw bytes, reporting failures
 * to create, write or open as exceptions, while cleanup drops its errors.
 */
#include "temp_dir.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "labtransfer-test.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(std::string_view name) const {
    return (path_ / name).string();
}

std::filesystem::path TempDir::WriteFile(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path file = path_ / name;
    // Qualified because the member's own name hides the free function.
    testsupport::WriteFile(file, bytes);
    return file;
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the check below also catches errors that appear only then,
    // such as a full disk.
    file.close();
    if (!file)
        throw std::runtime_error("WriteFile: cannot write " + path.string());
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("ReadFile: cannot open " + path.string());
    std::ostringstream contents;
    // An empty file sets failbit on contents, yet str() still returns an empty string.
    contents << file.rdbuf();
    return contents.str();
}

std::set<std::string> NamesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace testsupport
