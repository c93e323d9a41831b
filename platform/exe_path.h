#pragma once
// Where the running executable lives, with symbolic links resolved.

#include <string>

namespace platform {

/// The full path of the running executable, with symbolic links resolved; independent of
/// argv[0] and of the working directory. Empty when the system does not tell it.
std::string ExecutablePath();

/// ExecutablePath() without its file name and the "/" before it.
std::string ExecutableDirectory();

/// The file name of the running executable, without its directory.
std::string ExecutableFileName();

} // namespace platform
