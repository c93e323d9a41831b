#include "transfer/connections.h"

#include "platform/exe_path.h"
#include "platform/profile.h"

#include <cstdlib>

void ReadDatabasePaths(const std::string& iniFile, TransferSettings& settings) {
    settings.DBPath = platform::GetPrivateProfileString("options", "DBPath", "", iniFile);
    settings.DBPath_lab = platform::GetPrivateProfileString("options", "DBPath_lab", "", iniFile);
}

void ReadCredentials(TransferSettings& settings) {
    const char* user = std::getenv("ISC_USER");
    const char* password = std::getenv("ISC_PASSWORD");
    settings.UserName = user != nullptr && *user != '\0' ? user : "sysdba";
    settings.Password = password != nullptr ? password : "";
    settings.PasswordGiven = password != nullptr;
}

std::string SettingsFilePath() {
    return platform::ExecutableDirectory() + "/" + kSettingsFileName;
}

namespace {

std::vector<std::string> ConnectionParams(const TransferSettings& settings) {
    return {
        "lc_ctype=WIN1251",
        "sql_role_name=DOK",
        "user_name=" + settings.UserName,
        "password=" + settings.Password,
    };
}

} // namespace

TransferConnections::TransferConnections() {
    ReadCredentials(Settings);
    const std::vector<std::string> params = ConnectionParams(Settings);
    for (TIBDatabase* database : {&IBDatabase1, &IBDatabase2}) {
        database->Params = params;
        database->SetSQLDialect(3);
        database->IdleTimer = 0;
        database->TraceFlags.clear();
        database->LoginPrompt = false;
    }
    IBDatabase1.DefaultTransaction = &IBTransaction1;
    IBDatabase2.DefaultTransaction = &IBTransaction2;

    IBTransaction1.SetDefaultDatabase(&IBDatabase1);
    IBTransaction1.Params = {"read_committed", "rec_version", "nowait"};
    IBTransaction2.SetDefaultDatabase(&IBDatabase2);
    IBTransaction2.Params = {"read", "concurrency", "nowait"};
    for (TIBTransaction* transaction : {&IBTransaction1, &IBTransaction2}) {
        transaction->AutoStopAction = TAutoStopAction::saNone;
        transaction->DefaultAction = TTransactionAction::TACommit;
        transaction->IdleTimer = 0;
    }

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
    if (IBDatabase1.Connected())
        IBDatabase1.Close();
    if (IBDatabase2.Connected())
        IBDatabase2.Close();

    ReadDatabasePaths(iniFile, Settings);

    // The login prompt is written again before each connect: without a login dialog, a
    // prompt would cancel the connect.
    IBDatabase1.LoginPrompt = false;
    IBDatabase1.SetDatabaseName(Settings.DBPath);
    IBDatabase1.Open();
    IBDatabase2.LoginPrompt = false;
    IBDatabase2.SetDatabaseName(Settings.DBPath_lab);
    IBDatabase2.Open();
}

void TransferConnections::StartTransactions() {
    if (!IBTransaction1.Active())
        IBTransaction1.StartTransaction();
    if (!IBTransaction2.Active())
        IBTransaction2.StartTransaction();
}

void TransferConnections::SetPassword(const std::string& password) {
    Settings.Password = password;
    Settings.PasswordGiven = true;
    const std::vector<std::string> params = ConnectionParams(Settings);
    IBDatabase1.Params = params;
    IBDatabase2.Params = params;
}

void TransferConnections::CloseConnections() {
    IBDatabase1.Close();
    IBDatabase2.Close();
}
