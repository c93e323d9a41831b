#pragma once
// The credentials of the installation: one user name and one password for both connections.

#include "transfer/settings.h"

#include <string>

/// Takes ISC_PASSWORD out of the environment, its bytes there wiped, and keeps its value for
/// the next ReadCredentials. The programs call it first thing in main, so that no library
/// loaded and no program started afterwards finds the password in the environment. Each
/// call takes a value set since the last one; nothing happens when the variable is unset.
void TakeEnvironmentPassword();

/// The credentials of the installation. User name: ISC_USER (default "sysdba"). Password,
/// the first source that applies: the file LABTRANSFER_PASSWORD_FILE names; the systemd
/// credential $CREDENTIALS_DIRECTORY/password when it exists; ISC_PASSWORD (taken by
/// TakeEnvironmentPassword, or from the environment now). A file gives its first line, taken
/// literally but for a final CR/LF, and a file whose first line is empty gives none (the next
/// source is asked, and the file is listed in EmptyPasswordFiles); an unreadable one raises
/// EIBClientError naming the file, never its content. The credential is named as the file
/// LABTRANSFER_PASSWORD_SOURCE names, when it is set: the file the administrator wrote, of
/// which systemd's is a copy. PasswordGiven: a source supplied one. ISC_PASSWORD is wiped
/// wherever it is kept once read, whichever source served. A user name longer than Firebird
/// takes raises EIBClientError naming ISC_USER, a password longer than a connection carries
/// one naming its source.
void ReadCredentials(TransferSettings& settings);

/// Why no password was given, as a phrase: the files that held none, or that every source is
/// unset or empty.
std::string NoPasswordReason(const TransferSettings& settings);
