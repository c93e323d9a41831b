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

/// Replaces directory/name with text so that the old content or the new one is there
/// whatever happens: the text goes to a temporary file beside it, is flushed to disk, then
/// renamed over the old file, and the directory is flushed. `mode` is the new file's
/// permission bits (before the umask). Returns the reason of a failure, empty on success.
std::string ReplaceFileDurably(const std::string& directory, const std::string& name,
                               std::string_view text, unsigned mode = 0644);

} // namespace platform
