#pragma once
// The database layer both programs share: two connections, a transaction on each and
// four statement objects, bound as the transfer needs them.

#include "ibx/database.h"
#include "ibx/sql.h"
#include "ibx/transaction.h"
#include "platform/secret_memory.h"
#include "transfer/settings.h"

#include <optional>
#include <string>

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
    /// The same with settings the caller has read already (ReadSettingsFile), so that a
    /// program that looks at them first reads the file once.
    void OpenConnections(const FileSettings& fileSettings);
    /// Starts IBTransaction1, then IBTransaction2, each only when it is not active.
    void StartTransactions();
    /// Closes IBDatabase1, then IBDatabase2; a failed detach ends it there.
    void CloseConnections();
    /// Sets the password of both connections (an operator's answer to a prompt), for the
    /// next OpenConnections.
    void SetPassword(const std::string& password);

private:
    /// Wipes the password when it goes, however an open ends.
    struct WipeOnExit {
        TransferConnections& connections;
        ~WipeOnExit() { connections.WipePassword(); }
    };

    void CloseWhatIsOpen();
    /// From reading the password to wiping it, the process makes no core file.
    void HoldPassword() noexcept;
    void WipePassword() noexcept;

    bool passwordHeld_ = false;
    std::optional<platform::NoCoreDumps> noCoreDumps_;
};
