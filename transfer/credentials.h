#pragma once
// The credentials of the installation: one user name and one password for both connections.

#include "transfer/settings.h"

/// The credentials of the installation. User name: ISC_USER (default "sysdba"). Password,
/// the first source that applies: the file LABTRANSFER_PASSWORD_FILE names; the systemd
/// credential $CREDENTIALS_DIRECTORY/password when it exists; ISC_PASSWORD. A file gives its
/// first line, taken literally but for a final CR/LF, and a file whose first line is empty
/// gives none (the next source is asked); an unreadable one raises EIBClientError naming the
/// file, never its content. PasswordGiven: a source supplied one. ISC_PASSWORD is wiped and
/// removed from the environment once read, whichever source served. A user name longer than
/// Firebird takes raises EIBClientError naming ISC_USER.
void ReadCredentials(TransferSettings& settings);
