#include "transfer/connections.h"

#include "ibx/ascii.h"
#include "ibx/errors.h"
#include "platform/exe_path.h"
#include "platform/profile.h"
#include "platform/secret_memory.h"
#include "platform/win1251.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

std::string SettingsText(std::string_view value) {
    return platform::TextToUtf8(value);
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

namespace {

constexpr const char* kPasswordFileVariable = "LABTRANSFER_PASSWORD_FILE";
constexpr const char* kCredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";
constexpr const char* kCredentialName = "password";

/// The password as the first line of `file`, taken literally but for a final CR/LF. Read
/// into a fixed buffer that is wiped afterwards, so no stray copy stays behind; only a
/// regular file is read, and a fifo cannot block the open. A failure names the file and the
/// reason, never the content.
void ReadPasswordFile(const std::string& file, std::string& password) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    std::string why;
    if (fd < 0)
        why = std::strerror(errno);
    else if (::fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(info.st_mode))
        why = "not a regular file";
    if (!why.empty()) {
        if (fd >= 0)
            ::close(fd);
        throw EIBClientError("The password file " + file + " cannot be read: " + why);
    }
    std::array<char, 1024> buffer; // longer than any password a connection can carry
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            why = std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
        if (std::memchr(buffer.data(), '\n', filled) != nullptr)
            break;
    }
    ::close(fd);
    if (why.empty()) {
        std::size_t length = filled;
        if (const void* newline = std::memchr(buffer.data(), '\n', filled))
            length = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data());
        if (length > 0 && buffer[length - 1] == '\r')
            --length;
        platform::WipeSecret(password);
        password.reserve(length);
        password.assign(buffer.data(), length);
    }
    explicit_bzero(buffer.data(), buffer.size());
    if (!why.empty())
        throw EIBClientError("The password file " + file + " cannot be read: " + why);
}

bool Exists(const std::string& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0;
}

} // namespace

void ReadCredentials(TransferSettings& settings) {
    const char* user = std::getenv("ISC_USER");
    settings.UserName = user != nullptr && *user != '\0' ? user : "sysdba";
    settings.PasswordGiven = true;
    // A file whose first line is empty gives no password and the next source is asked: the
    // package installs the credential file empty, and an installation that passes the
    // password some other way (ISC_PASSWORD in a drop-in) must not log in with an empty one.
    if (const char* file = std::getenv(kPasswordFileVariable); file != nullptr && *file != '\0') {
        ReadPasswordFile(file, settings.Password);
        if (!settings.Password.empty())
            return;
    }
    if (const char* directory = std::getenv(kCredentialsDirectoryVariable);
        directory != nullptr && *directory != '\0') {
        const std::string file = std::string(directory) + "/" + kCredentialName;
        if (Exists(file)) {
            ReadPasswordFile(file, settings.Password);
            if (!settings.Password.empty())
                return;
        }
    }
    platform::WipeSecret(settings.Password);
    if (const char* password = std::getenv("ISC_PASSWORD")) {
        settings.Password.reserve(std::strlen(password));
        settings.Password.assign(password);
        return;
    }
    settings.PasswordGiven = false;
}

std::string SettingsFilePath() {
    return platform::ExecutableDirectory() + "/" + kSettingsFileName;
}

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

    // The password lives from its reading to the attach: a second open reads it again.
    if (!passwordHeld_) {
        ReadCredentials(Settings);
        HoldPassword();
    }
    struct Forget {
        TransferConnections& connections;
        ~Forget() { connections.WipePassword(); }
    } forget{*this}; // however the open ends

    ReadSettings(iniFile, Settings);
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
    platform::WipeSecret(Settings.Password);
    Settings.Password.reserve(password.size());
    Settings.Password.assign(password);
    Settings.PasswordGiven = true;
    HoldPassword();
}

void TransferConnections::CloseConnections() {
    IBDatabase1.Close();
    IBDatabase2.Close();
}
