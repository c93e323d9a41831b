#include "transfer/credentials.h"

#include "ibx/errors.h"
#include "ibx/parameter_block.h"
#include "platform/file_io.h"
#include "platform/secret_memory.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPasswordFileVariable = "LABTRANSFER_PASSWORD_FILE";
constexpr const char* kCredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";
constexpr const char* kCredentialName = "password";
/// Far longer than any password a connection can carry, short enough to refuse a wrong file.
constexpr std::size_t kPasswordFileLimit = 64 * 1024;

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
    std::size_t length = content.find('\n');
    if (length == std::string::npos)
        length = content.size();
    if (length > 0 && content[length - 1] == '\r')
        --length;
    platform::WipeSecret(password);
    password.reserve(length);
    password.assign(content.data(), length);
    platform::WipeSecret(content);
}

bool Exists(const std::string& file) {
    struct stat info {};
    return ::lstat(file.c_str(), &info) == 0;
}

} // namespace

void ReadCredentials(TransferSettings& settings) {
    const char* user = std::getenv("ISC_USER");
    settings.UserName = user != nullptr && *user != '\0' ? user : "sysdba";
    // Refused here, where it is known where the name came from; the connection layer would
    // refuse it too, but only by its parameter's name.
    if (settings.UserName.size() > ibx::kUserNameMaxBytes)
        throw EIBClientError("ISC_USER is longer than the " +
                             std::to_string(ibx::kUserNameMaxBytes) +
                             " bytes a Firebird user name can hold");
    // However the password is found, ISC_PASSWORD leaves the environment once read: the
    // environment lasts the whole run and lands in a core file; the password must not.
    struct ClearEnvironmentPassword {
        ~ClearEnvironmentPassword() { platform::WipeEnvironmentVariable("ISC_PASSWORD"); }
    } clearEnvironmentPassword;
    settings.PasswordGiven = true;
    // A file whose first line is empty gives no password and the next source is asked: the
    // package installs the credential file empty, and an installation that passes the
    // password some other way (ISC_PASSWORD in a drop-in) must not log in with an empty one.
    if (const char* file = std::getenv(kPasswordFileVariable); file != nullptr && *file != '\0') {
        ReadPasswordFile(file, settings.Password);
        settings.PasswordSource =
            std::string("the file ") + file + " (" + kPasswordFileVariable + ")";
        settings.PasswordEmpty = false;
        if (!settings.Password.empty())
            return;
    }
    if (const char* directory = std::getenv(kCredentialsDirectoryVariable);
        directory != nullptr && *directory != '\0') {
        const std::string file = std::string(directory) + "/" + kCredentialName;
        if (Exists(file)) {
            ReadPasswordFile(file, settings.Password);
            settings.PasswordSource = "the systemd credential " + file;
            settings.PasswordEmpty = false;
            if (!settings.Password.empty())
                return;
        }
    }
    platform::WipeSecret(settings.Password);
    if (const char* password = std::getenv("ISC_PASSWORD")) {
        settings.Password.reserve(std::strlen(password));
        settings.Password.assign(password);
        settings.PasswordSource = "ISC_PASSWORD";
        settings.PasswordEmpty = settings.Password.empty();
        return;
    }
    settings.PasswordGiven = false;
    settings.PasswordSource.clear();
    settings.PasswordEmpty = false;
}
