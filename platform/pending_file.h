#pragma once
// A file written under a fresh name in the folder of the file it is to become, and given that
// file's name only once it is complete: a reader of the target never meets half a file, the
// previous file stays until the new one replaces it, and a writer that is killed leaves its
// work under the temporary name.

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

class PendingFile {
public:
    PendingFile() = default;
    /// Closes the file; it stays under its temporary name when it was never put in place.
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    /// Makes a new file named prefix + six random letters and digits + suffix in `directory`
    /// (CreateNewFileAt: O_CREAT | O_EXCL | O_NOFOLLOW, so nothing there is ever opened or
    /// followed, a link neither), with `mode` whatever the umask, and keeps the folder open, so
    /// that the file is put in place in this same folder even if the folder's name is taken by
    /// another. With folderFd (a descriptor of that folder, open already) the folder is not opened
    /// again by name. Returns why it could not, as a phrase that names the folder or the
    /// file; empty on success.
    std::string Create(const std::string& directory, std::string_view prefix,
                       std::string_view suffix, mode_t mode, int folderFd = -1);

    /// The open file, for writing; -1 before Create or after PutInPlace.
    int Fd() const noexcept { return fd_; }
    /// The file's folder, open; -1 before Create.
    int FolderFd() const noexcept { return folder_; }
    /// directory/name of the file: its temporary name until PutInPlace, then its final one.
    const std::string& Path() const noexcept { return path_; }
    /// The folder as given to Create.
    const std::string& Directory() const noexcept { return directory_; }
    /// Whether PutInPlace gave the file its final name.
    bool Placed() const noexcept { return placed_; }

    /// Flushes the file to disk and closes it, then gives it `name` in its folder: replacing
    /// a file of that name when `replace`, else only when no entry has that name. The folder
    /// is flushed to disk after the rename. Returns 0, or the errno of the step that failed
    /// (EEXIST: the name is taken and not to be replaced); after a failure of the rename the
    /// file keeps its temporary name and another name can be tried.
    int PutInPlace(std::string_view name, bool replace) noexcept;

    /// Closes the file, which keeps its temporary name; Path still names it.
    void Abandon() noexcept;
    /// Closes the file and, unless it was put in place, removes it.
    void Discard() noexcept;

private:
    void Close() noexcept;

    int fd_ = -1;
    int folder_ = -1;
    bool flushed_ = false;
    bool placed_ = false;
    std::string directory_;
    std::string name_; ///< within the folder
    std::string path_;
};

} // namespace platform
