#include "transfer/connections.h"

#include "transfer/credentials.h"

#include "platform/secret_memory.h"

namespace {

/// The connection parameters. Every line is made once in its final place (room reserved
/// in advance), so the password line leaves no copy behind in freed memory.
void SetConnectionParams(TIBDatabase& database, const TransferSettings& settings) {
    for (std::string& line : database.Params)
        platform::WipeSecret(line);
    database.Params.clear();
    database.Params.reserve(5);
    database.Params.emplace_back("lc_ctype=WIN1251");
    database.Params.emplace_back("sql_role_name=DOK");
    database.Params.emplace_back("user_name=" + settings.UserName);
    std::string& password = database.Params.emplace_back();
    password.reserve(sizeof "password=" + settings.Password.size());
    password += "password=";
    password += settings.Password;
    // A server that accepts the connection and never answers is given up after this.
    database.Params.emplace_back("connect_timeout=" + std::to_string(settings.ConnectTimeout));
}

} // namespace

TransferConnections::TransferConnections() {
    ReadCredentials(Settings);
    HoldPassword();
    for (TIBDatabase* database : {&IBDatabase1, &IBDatabase2}) {
        database->SetSQLDialect(3);
        database->LoginPrompt = false;
    }

    IBTransaction1.SetDefaultDatabase(&IBDatabase1);
    IBTransaction1.Params = {"read_committed", "rec_version", "nowait"};
    IBTransaction2.SetDefaultDatabase(&IBDatabase2);
    IBTransaction2.Params = {"read", "concurrency", "nowait"};
    // The forced end of a transaction left active commits it, as it always did.
    for (TIBTransaction* transaction : {&IBTransaction1, &IBTransaction2})
        transaction->DefaultAction = TTransactionAction::TACommit;

    const struct {
        TIBSQL* sql;
        TIBDatabase* database;
        TIBTransaction* transaction;
    } bindings[] = {
        {&IBSQL1, &IBDatabase1, &IBTransaction1},
        {&IBSQL3, &IBDatabase1, &IBTransaction1},
        {&IBSQL4, &IBDatabase2, &IBTransaction2},
        {&IBSQL5, &IBDatabase2, &IBTransaction2},
    };
    for (const auto& binding : bindings) {
        binding.sql->SetDatabase(binding.database);
        binding.sql->SetTransaction(binding.transaction);
        binding.sql->ParamCheck = true;
        binding.sql->GoToFirstRecordOnExecute = true;
    }
}

void TransferConnections::OpenConnections() {
    OpenConnections(SettingsFilePath());
}

void TransferConnections::OpenConnections(const std::string& iniFile) {
    CloseWhatIsOpen();
    const WipeOnExit wipe{*this}; // a settings file that is refused ends the open too
    OpenConnections(ReadSettingsFile(iniFile));
}

void TransferConnections::CloseWhatIsOpen() {
    if (IBDatabase1.Connected())
        IBDatabase1.Close();
    if (IBDatabase2.Connected())
        IBDatabase2.Close();
}

void TransferConnections::OpenConnections(const FileSettings& fileSettings) {
    CloseWhatIsOpen();

    // The password lives from its reading to the attach: a second open reads it again.
    if (!passwordHeld_) {
        ReadCredentials(Settings);
        HoldPassword();
    }
    const WipeOnExit wipe{*this}; // however the open ends

    static_cast<FileSettings&>(Settings) = fileSettings;
    for (TIBDatabase* database : {&IBDatabase1, &IBDatabase2}) {
        SetConnectionParams(*database, Settings);
        database->ServerTimeout = Settings.ServerTimeout;
    }

    // The login prompt is written again before each connect: without a login dialog, a
    // prompt would cancel the connect.
    IBDatabase1.LoginPrompt = false;
    IBDatabase1.SetDatabaseName(Settings.DBPath);
    IBDatabase1.Open();
    IBDatabase2.LoginPrompt = false;
    IBDatabase2.SetDatabaseName(Settings.DBPath_lab);
    IBDatabase2.Open();
}

void TransferConnections::HoldPassword() noexcept {
    passwordHeld_ = true;
    if (!noCoreDumps_ && !Settings.Password.empty()) // an empty password is no secret
        noCoreDumps_.emplace();
}

void TransferConnections::WipePassword() noexcept {
    platform::WipeSecret(Settings.Password);
    for (TIBDatabase* database : {&IBDatabase1, &IBDatabase2})
        for (std::string& line : database->Params)
            if (line.starts_with("password="))
                platform::WipeSecret(line);
    passwordHeld_ = false;
    noCoreDumps_.reset();
}

void TransferConnections::StartTransactions() {
    if (!IBTransaction1.Active())
        IBTransaction1.StartTransaction();
    if (!IBTransaction2.Active())
        IBTransaction2.StartTransaction();
}

void TransferConnections::SetPassword(const std::string& password) {
    platform::AssignSecret(Settings.Password, password);
    Settings.PasswordGiven = true;
    Settings.PasswordSource = "the password dialog";
    Settings.PasswordEmpty = password.empty();
    HoldPassword();
}

void TransferConnections::CloseConnections() {
    IBDatabase1.Close();
    IBDatabase2.Close();
}
