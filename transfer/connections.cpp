#include "transfer/connections.h"

#include "ibx/ascii.h"
#include "ibx/errors.h"
#include "platform/exe_path.h"
#include "platform/profile.h"
#include "platform/win1251.h"

#include <charconv>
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

namespace {

constexpr const char* kSection = "options";

[[noreturn]] void BadSetting(const std::string& iniFile, const char* key, const std::string& value,
                             const char* expected) {
    throw EIBClientError(iniFile + ": " + key + " must be " + expected + ", not \"" + value + "\"");
}

/// An optional number of seconds: absent or empty keeps `seconds` as it is.
void ReadSeconds(const std::string& iniFile, const char* key, int& seconds) {
    const std::string value = platform::GetPrivateProfileString(kSection, key, "", iniFile);
    if (value.empty())
        return;
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error != std::errc() || end != value.data() + value.size() || parsed <= 0)
        BadSetting(iniFile, key, value, "a whole number of seconds above 0");
    seconds = parsed;
}

/// An optional switch: 1/yes/true/on or 0/no/false/off in any letter case; absent is off.
void ReadSwitch(const std::string& iniFile, const char* key, bool& on) {
    const std::string value = platform::GetPrivateProfileString(kSection, key, "", iniFile);
    const std::string lower = ibx::AsciiLower(value);
    if (lower.empty() || lower == "0" || lower == "no" || lower == "false" || lower == "off")
        on = false;
    else if (lower == "1" || lower == "yes" || lower == "true" || lower == "on")
        on = true;
    else
        BadSetting(iniFile, key, value, "1, yes, true or on, or 0, no, false or off");
}

} // namespace

void ReadSettings(const std::string& iniFile, TransferSettings& settings) {
    settings.DBPath =
        SettingsText(platform::GetPrivateProfileString(kSection, "DBPath", "", iniFile));
    settings.DBPath_lab =
        SettingsText(platform::GetPrivateProfileString(kSection, "DBPath_lab", "", iniFile));
    TransferSettings defaults;
    settings.ConnectTimeout = defaults.ConnectTimeout;
    settings.ServerTimeout = defaults.ServerTimeout;
    settings.LockTimeout = defaults.LockTimeout;
    ReadSeconds(iniFile, "ConnectTimeout", settings.ConnectTimeout);
    ReadSeconds(iniFile, "ServerTimeout", settings.ServerTimeout);
    ReadSeconds(iniFile, "LockTimeout", settings.LockTimeout);
    ReadSwitch(iniFile, "CopyLateResults", settings.CopyLateResults);
    // A wait for another run's lock is one server call: the bound on a call must outlast it.
    if (settings.ServerTimeout <= settings.LockTimeout)
        throw EIBClientError(
            iniFile + ": ServerTimeout (" + std::to_string(settings.ServerTimeout) +
            ") must be longer than LockTimeout (" + std::to_string(settings.LockTimeout) + ")");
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
        // A server that accepts the connection and never answers is given up after this.
        "connect_timeout=" + std::to_string(settings.ConnectTimeout),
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

    ReadSettings(iniFile, Settings);
    const std::vector<std::string> params = ConnectionParams(Settings);
    for (TIBDatabase* database : {&IBDatabase1, &IBDatabase2}) {
        database->Params = params;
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
