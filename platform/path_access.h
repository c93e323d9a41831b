#pragma once
// What the running user may do with a folder, asked of the system without writing anything:
// whether it can pass every folder on the way to a path, and list, make and remove files in
// a folder; and whether another user may reach a file there. Each answer is a phrase naming
// the path that refuses and why, for a warning or a check line.

#include <string>

namespace platform {

/// The name of the user this process runs as (its effective id), whose rights every answer
/// here weighs; "uid N" where the system knows no name.
std::string RunningUserName();

/// The folder that holds `path`: "/srv" for "/srv/r" and "/srv/r/", "/" for "/srv".
std::string ParentFolder(std::string path);

/// What the running user needs of a folder.
enum class FolderUse {
    Enter,        ///< open files in it by name
    Write,        ///< also make, replace and remove files in it
    WriteAndList, ///< also list it
};

/// The first folder on the way to `path` (the folders above it, from the root down) that
/// the running user (its effective ids) cannot pass, as a phrase: "/srv/x does not exist",
/// "/srv/x is not a folder", "/srv/x cannot be entered (Permission denied)". Empty when
/// every one can be passed. A relative `path` starts from the working folder.
std::string WayBlocked(const std::string& path);

/// Why the running user cannot use the folder `path` as `use` asks, as a phrase: WayBlocked's,
/// or "/srv/r does not exist", "/srv/r is not a folder", "/srv/r cannot be entered (...)",
/// "/srv/r cannot be written (Permission denied)" ("(Read-only file system)"...), "/srv/r
/// cannot be listed (...)". Empty when it can. The system answers from the modes, the access
/// lists and read-only mounts; a full disk, and a sandbox that another program runs in, show
/// only when a file is really written.
std::string FolderProblem(const std::string& path, FolderUse use);

/// The first folder on the way to `path` that lets no other user in (no search right for
/// others), or, when `listed`, the last folder above `path` (its parent) when others may not
/// list it, as a phrase: "/var/lib/x (mode 0750) lets no other user in", "/var/lib/x (mode
/// 0711) lets no other user list it". Empty when every user may reach it: a reader that runs
/// as another user, neither the owner nor in the group, is let in.
std::string ClosedToOthers(const std::string& path, bool listed);

} // namespace platform
