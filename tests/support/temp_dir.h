#pragma once
// Temporary folders and whole files, for tests.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace testsupport {

/// A fresh folder under the system's temporary folder, removed with everything in it on
/// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    /// Absolute path of the folder (converts to std::string where text is wanted).
    const std::filesystem::path& Path() const { return path_; }
    /// Absolute path of `name` inside the folder, as text (the file need not exist).
    std::string File(std::string_view name) const;
    /// Writes `bytes` to the file `name` inside the folder and returns its path.
    std::filesystem::path WriteFile(std::string_view name, std::string_view bytes) const;

private:
    std::filesystem::path path_;
};

/// Writes `bytes` to `path` exactly, replacing any earlier contents.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

/// Reads the whole file `path` as bytes; throws std::runtime_error when it cannot be opened.
std::string ReadFile(const std::filesystem::path& path);

/// The names of everything in `folder`, links and folders included.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

} // namespace testsupport
