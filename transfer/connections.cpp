#include "transfer/connections.h"

#include "platform/exe_path.h"
#include "platform/profile.h"
#include "platform/win1251.h"

#include <cstdlib>

namespace {

/// Whether `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates,
/// nothing above U+10FFFF). Written here because neither the standard library nor the
/// C library offers a check that does not depend on the process locale.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        unsigned char min = 0x80, max = 0xbf; // the allowed range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0)
                min = 0xa0; // overlong below U+0800
            else if (lead == 0xed)
                max = 0x9f; // surrogates
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0)
                min = 0x90; // overlong below U+10000
            else if (lead == 0xf4)
                max = 0x8f; // above U+10FFFF
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto byte = static_cast<unsigned char>(text[i + k]);
            if (byte < (k == 1 ? min : 0x80) || byte > (k == 1 ? max : 0xbf))
                return false;
        }
        i += length;
    }
    return true;
}

} // namespace

std::string SettingsText(std::string_view value) {
    return IsUtf8(value) ? std::string(value) : platform::Win1251ToUtf8(value);
}

void ReadDatabasePaths(const std::string& iniFile, TransferSettings& settings) {
    settings.DBPath =
        SettingsText(platform::GetPrivateProfileString("options", "DBPath", "", iniFile));
    settings.DBPath_lab =
        SettingsText(platform::GetPrivateProfileString("options", "DBPath_lab", "", iniFile));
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
