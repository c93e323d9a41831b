#pragma once
// The database layer both programs share: two connections, a transaction on each and
// four statement objects, bound as the transfer needs them.

#include "ibx/database.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "platform/secret_memory.h"

#include <optional>
#include <string>
#include <string_view>

/// What one open needs: the two database names from Reg.INI and the credentials that
/// serve both connections.
struct TransferSettings {
    std::string DBPath;     ///< patient database, handed to the client library unchanged
    std::string DBPath_lab; ///< laboratory database, likewise
    std::string UserName = "sysdba";
    std::string Password;       ///< no built-in value; never printed or logged
    bool PasswordGiven = false; ///< some source supplied a password (possibly empty)

    // Optional keys of Reg.INI's section "options"; absent, the run behaves as it always did.
    bool CopyLateResults = false; ///< CopyLateResults: also copy results added to copied tests
    int ConnectTimeout = 30;      ///< ConnectTimeout: seconds a connect may take
    int ServerTimeout = 120;      ///< ServerTimeout: seconds one server request may go unanswered
    int LockTimeout = 60;         ///< LockTimeout: seconds to wait for another run's test copy
};

/// The settings file's name, beside the executable.
inline constexpr const char* kSettingsFileName = "Reg.INI";

/// A Reg.INI value as UTF-8: a value that is valid UTF-8 is taken as it is, any other as
/// the WIN1251 bytes of a file written on Windows, and converted.
std::string SettingsText(std::string_view value);

/// Reads section "options" of the given file: DBPath and DBPath_lab (anything missing reads
/// as the empty text; values pass through SettingsText), and the optional ConnectTimeout,
/// ServerTimeout, LockTimeout (whole seconds above 0; absent: the defaults) and
/// CopyLateResults (1/yes/true/on or 0/no/false/off, any case; absent: off). A bad value,
/// or a ServerTimeout not longer than LockTimeout, raises EIBClientError naming the file
/// and the key.
void ReadSettings(const std::string& iniFile, TransferSettings& settings);

/// The credentials of the installation. User name: ISC_USER (default "sysdba"). Password,
/// the first source that applies: the file LABTRANSFER_PASSWORD_FILE names; the systemd
/// credential $CREDENTIALS_DIRECTORY/password when it exists; ISC_PASSWORD. A file gives its
/// first line, taken literally but for a final CR/LF; an unreadable one raises
/// EIBClientError naming the file, never its content. PasswordGiven: a source supplied one.
void ReadCredentials(TransferSettings& settings);

/// The eight components, created in this order: IBDatabase1, IBSQL1, IBTransaction1,
/// IBSQL3, IBDatabase2, IBSQL4, IBTransaction2, IBSQL5. Creating the first one loads the
/// client library (EIBClientError when it cannot be loaded).
class TransferConnections {
public:
    TransferConnections();

    TIBDatabase IBDatabase1;       ///< the patient database, target of the transfer
    TIBSQL IBSQL1;                 ///< patient match, duplicate check, insert
    TIBTransaction IBTransaction1; ///< every patient-side statement; read committed
    TIBSQL IBSQL3;                 ///< dictionary look-ups
    TIBDatabase IBDatabase2;       ///< the laboratory database, source of the transfer
    TIBSQL IBSQL4;                 ///< the laboratory test list
    TIBTransaction IBTransaction2; ///< every laboratory-side statement; read-only snapshot
    TIBSQL IBSQL5;                 ///< the indicator results of one test

    /// The paths as the last OpenConnections read them, and the credentials.
    TransferSettings Settings;

    /// Closes what is open, reads Reg.INI beside the executable, then connects the patient
    /// database and then the laboratory database. The first failure ends it; a connected
    /// patient database stays connected when the laboratory database fails. However it
    /// ends, the password is wiped from Settings and the connection parameters afterwards
    /// (a later open reads the credentials again, unless SetPassword gave one).
    void OpenConnections();
    /// The same, reading the given settings file instead of the one beside the executable.
    void OpenConnections(const std::string& iniFile);
    /// Starts IBTransaction1, then IBTransaction2, each only when it is not active.
    void StartTransactions();
    /// Closes IBDatabase1, then IBDatabase2; a failed detach ends it there.
    void CloseConnections();
    /// Sets the password of both connections (an operator's answer to a prompt), for the
    /// next OpenConnections.
    void SetPassword(const std::string& password);

private:
    /// From reading the password to wiping it, the process makes no core file.
    void HoldPassword() noexcept;
    void WipePassword() noexcept;

    bool passwordHeld_ = false;
    std::optional<platform::NoCoreDumps> noCoreDumps_;
};

/// The full name of Reg.INI beside the running executable.
std::string SettingsFilePath();
