#include "transfer/credentials.h"

#include "ibx/errors.h"
#include "ibx/parameter_block.h"
#include "platform/file_io.h"
#include "platform/secret_memory.h"
#include "platform/text_lines.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

constexpr const char* kPasswordVariable = "ISC_PASSWORD";
constexpr const char* kPasswordFileVariable = "LABTRANSFER_PASSWORD_FILE";
constexpr const char* kCredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";
constexpr const char* kCredentialSourceVariable = "LABTRANSFER_PASSWORD_SOURCE";
constexpr const char* kCredentialName = "password";
/// Far longer than any password a connection can carry, short enough to refuse a wrong file.
constexpr std::size_t kPasswordFileLimit = 64 * 1024;

/// ISC_PASSWORD once taken out of the environment, until ReadCredentials uses it or passes
/// it over; wiped either way.
struct TakenPassword {
    std::string value;
    bool taken = false;
};

TakenPassword& Taken() {
    static TakenPassword taken;
    return taken;
}

/// The password as the first line of `file`, taken literally but for a final CR/LF. The
/// file's bytes are wiped once the line is taken, so no stray copy stays behind. A failure
/// names the file and the reason, never the content.
void ReadPasswordFile(const std::string& file, std::string& password) {
    std::string content;
    const std::string problem = platform::ReadRegularFile(file, kPasswordFileLimit, content);
    if (!problem.empty()) {
        platform::WipeSecret(content);
        throw EIBClientError("The password file " + file + " " + problem,
                             EIBClientError::Refusal::PasswordFileUnreadable);
    }
    std::string_view rest = content;
    platform::AssignSecret(password, platform::TakeLine(rest));
    platform::WipeSecret(content);
}

bool Exists(const std::string& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0;
}

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

/// The systemd credential as messages name it: the file the administrator wrote, which the
/// package's unit and labtransfer-daily name in LABTRANSFER_PASSWORD_SOURCE, rather than
/// systemd's copy of it under /run, which goes with the run.
std::string CredentialShown(const std::string& copy) {
    if (const char* source = Variable(kCredentialSourceVariable))
        return std::string("the file ") + source + " (LoadCredential=" + kCredentialName + ")";
    return "the systemd credential " + copy;
}

/// Reads the password from `file`; true when it gave one. A file that gives none is listed.
bool FromFile(const std::string& file, const std::string& shown, TransferSettings& settings) {
    ReadPasswordFile(file, settings.Password);
    if (settings.Password.empty()) {
        settings.EmptyPasswordFiles.push_back(shown);
        return false;
    }
    settings.PasswordSource = shown;
    return true;
}

/// Which source gave the password, into settings; PasswordGiven false when none did.
void FindPassword(TransferSettings& settings) {
    settings.PasswordGiven = true;
    settings.PasswordEmpty = false;
    settings.PasswordSource.clear();
    settings.EmptyPasswordFiles.clear();
    // A file whose first line is empty gives no password and the next source is asked: the
    // package installs the credential file empty, and an installation that passes the
    // password some other way (ISC_PASSWORD in a drop-in) must not log in with an empty one.
    if (const char* file = Variable(kPasswordFileVariable);
        file != nullptr &&
        FromFile(file, std::string("the file ") + file + " (" + kPasswordFileVariable + ")",
                 settings))
        return;
    if (const char* directory = Variable(kCredentialsDirectoryVariable)) {
        const std::string file = std::string(directory) + "/" + kCredentialName;
        if (Exists(file) && FromFile(file, CredentialShown(file), settings))
            return;
    }
    if (TakenPassword& taken = Taken(); taken.taken) {
        platform::AssignSecret(settings.Password, taken.value);
        settings.PasswordSource = kPasswordVariable;
        settings.PasswordEmpty = settings.Password.empty();
        return;
    }
    platform::WipeSecret(settings.Password);
    settings.PasswordGiven = false;
}

} // namespace

void TakeEnvironmentPassword() {
    const char* value = std::getenv(kPasswordVariable);
    if (value == nullptr)
        return;
    TakenPassword& taken = Taken();
    platform::AssignSecret(taken.value, value);
    taken.taken = true;
    platform::WipeEnvironmentVariable(kPasswordVariable);
}

void ReadCredentials(TransferSettings& settings) {
    // However the password is found, ISC_PASSWORD is gone once read: from the environment,
    // which lasts the whole run and which every program started inherits, and from where it
    // was kept since.
    TakeEnvironmentPassword();
    struct DropTakenPassword {
        ~DropTakenPassword() {
            platform::WipeSecret(Taken().value);
            Taken().taken = false;
        }
    } dropTakenPassword;
    const char* user = std::getenv("ISC_USER");
    settings.UserName = user != nullptr && *user != '\0' ? user : "sysdba";
    // Refused here, where it is known where the name and the password came from; the
    // connection layer would refuse them too, but only by its parameter's name.
    if (settings.UserName.size() > ibx::kUserNameMaxBytes)
        throw EIBClientError("ISC_USER is longer than the " +
                             std::to_string(ibx::kUserNameMaxBytes) +
                             " bytes a Firebird user name can hold");
    FindPassword(settings);
    if (settings.Password.size() > ibx::kPasswordMaxBytes) {
        platform::WipeSecret(settings.Password);
        throw EIBClientError("The password from " + settings.PasswordSource +
                             " is longer than the " + std::to_string(ibx::kPasswordMaxBytes) +
                             " bytes a connection can carry");
    }
}

std::string NoPasswordReason(const TransferSettings& settings) {
    const std::vector<std::string>& empty = settings.EmptyPasswordFiles;
    if (empty.empty())
        return std::string("none was given (") + kPasswordFileVariable +
               ", the systemd credential \"" + kCredentialName + "\" and " + kPasswordVariable +
               " are all unset or empty)";
    std::string files;
    for (const std::string& file : empty)
        files += (files.empty() ? "" : " and ") + file;
    return files +
           (empty.size() == 1 ? " holds none (its first line is empty)"
                              : " hold none (their first lines are empty)") +
           " and " + kPasswordVariable + " is unset";
}
