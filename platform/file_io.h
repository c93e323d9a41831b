#pragma once
// Reading and writing the few small files the programs keep: the settings file, a password
// file, the state of the nightly runs.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

/// Reads the whole of fileName into `into`, which is emptied first. Only a regular file is
/// read, opened without blocking, so a FIFO, a device or a directory in its place never
/// stalls or floods a program; at most limit + 1 bytes are read. The buffer of `into` is
/// reserved once before the first byte, so a secret read this way leaves no copy in freed
/// memory. Returns why the file could not be read, as a phrase to follow its name ("does
/// not exist", "is a FIFO, not a regular file", "is larger than 1 MiB", "cannot be read:
/// ..."); empty on success.
std::string ReadRegularFile(const std::string& fileName, std::size_t limit, std::string& into);

/// Reads from fd into `into`, which is emptied first, to the end or until `limit` bytes are
/// in, going on after an interrupted read. The buffer of `into` is reserved once before the
/// first byte (see ReadRegularFile). False, with errno set, when a read fails; what was read
/// before stays in `into`.
bool ReadUpTo(int fd, std::size_t limit, std::string& into);

/// Writes all of text to fd, going on after a short write or an interrupted one. False, with
/// errno set, when a write fails.
bool WriteAll(int fd, std::string_view text) noexcept;

/// Makes `name` in the folder open as `folder` and opens it for writing, as a new file only:
/// never through a symbolic link and never over anything already there
/// (O_CREAT|O_EXCL|O_NOFOLLOW), its permission bits exactly `mode` whatever the umask.
/// Returns the descriptor, or -1 with errno set (EEXIST: the name is taken).
int CreateNewFileAt(int folder, const std::string& name, unsigned mode);

/// Replaces directory/name with text so that the old content or the new one is there
/// whatever happens: the text goes to a new file of a fresh name beside it (NAME.new-
/// followed by six random letters and digits, a PendingFile, so that nothing planted there
/// is written through), is flushed to disk, then renamed over the old file (a link there is
/// replaced, never followed), and the directory is flushed. The new file's permission bits
/// are exactly `mode` whatever the umask; the default 0644 suits a file that holds nothing
/// secret, whose folder decides who may read it. Returns the reason of a failure, empty on
/// success.
std::string ReplaceFileDurably(const std::string& directory, const std::string& name,
                               std::string_view text, unsigned mode = 0644);

} // namespace platform
