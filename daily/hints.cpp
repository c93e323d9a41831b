#include "daily/hints.h"

#include "ibx/errors.h"
#include "platform/profile.h"
#include "transfer/credentials.h"
#include "transfer/program_help.h"
#include "transfer/settings.h"

#include <pwd.h>
#include <unistd.h>

namespace {

/// The drop-in that opens database files to the unit's sandbox, as the package ships it.
constexpr const char* kEmbeddedDropIn = "/usr/share/labtransfer/embedded-access.conf";
constexpr const char* kUnitDropInDirectory = "/etc/systemd/system/labtransfer-daily.service.d";

std::string Hint(const std::string& text) {
    return HintLine("DailyTransfer", text);
}

/// The user this process runs as, by name where the system knows one.
std::string RunningUser() {
    const uid_t uid = geteuid();
    if (const passwd* entry = getpwuid(uid); entry != nullptr && entry->pw_name != nullptr)
        return entry->pw_name;
    return "uid " + std::to_string(uid);
}

/// A database name that the embedded engine opens in this process: no server named before it.
bool IsLocalFile(const std::string& name) {
    return !name.empty() && name.front() == '/';
}

/// The login the server refused: the user and where its password came from, never the
/// password itself. An empty password and a wrong one call for different mending.
std::string LoginHint(const TransferSettings& settings) {
    const std::string user = "user " + settings.UserName + " (ISC_USER)";
    if (!settings.PasswordGiven || settings.PasswordSource.empty())
        return "the server refused " + user + " without a password: " + NoPasswordReason(settings);
    if (settings.PasswordEmpty)
        return "the server refused " + user + " with the empty password of " +
               settings.PasswordSource;
    return "the server refused " + user + " with the password from " + settings.PasswordSource +
           ": the password is wrong, or the user is unknown to that server";
}

/// The hint for an attach that failed, by the engine codes of the failure.
std::string AttachHint(const EIBError& error, const FailurePlace& place, bool patient) {
    const char* key = patient ? "DBPath" : "DBPath_lab";
    const std::string& name = patient ? place.Settings->DBPath : place.Settings->DBPath_lab;
    if (ibx::IsLoginRefused(error))
        return LoginHint(*place.Settings);
    // The embedded engine opens the file itself: under the unit's sandbox a file outside
    // ReadWritePaths= is read-only, whatever its permissions say.
    if (ibx::IsWriteAccessRefused(error) && IsLocalFile(name))
        return name + " cannot be written by " + RunningUser() +
               ": run by the unit, its folder must be in ReadWritePaths= (install " +
               kEmbeddedDropIn + " into " + kUnitDropInDirectory +
               "/, add ReadWritePaths= for a folder of your own, then systemctl daemon-reload)";
    // The operating system refused the embedded engine a file it needs: the lock folder
    // /tmp/firebird (Firebird's group only) or the database file itself.
    if (error.HasCode(isc_sys_request) && IsLocalFile(name))
        return "the embedded engine, opening " + name + " as " + RunningUser() +
               ", was refused what the message names: run by the unit, it needs the group "
               "firebird (install " +
               kEmbeddedDropIn + " into " + kUnitDropInDirectory +
               "/, add ReadWritePaths= for a folder of your own, then systemctl daemon-reload)";
    // The name as written in the settings file: it names a file or a server, never a secret.
    return std::string("the ") + (patient ? "patient" : "laboratory") +
           " database could not be attached: " + key + "=" + name + " in " +
           SettingsFileShown(place.SettingsFile);
}

} // namespace

std::string FailureHintText(const std::exception& error, const FailurePlace& place) {
    const auto* clientError = dynamic_cast<const EIBClientError*>(&error);
    const EIBClientError::Refusal refusal =
        clientError != nullptr ? clientError->Refused() : EIBClientError::Refusal::Other;
    if (refusal == EIBClientError::Refusal::PasswordFileUnreadable)
        return "the password file is read by " + RunningUser() +
               ", the user this run runs as: it must be a regular file that user can "
               "read; unset LABTRANSFER_PASSWORD_FILE to use ISC_PASSWORD instead";
    if (!place.ModuleCreated)
        return ClientLibraryHint(error);
    if (place.Stage != DailyStage::Connecting || place.Settings == nullptr)
        return {};
    const std::string file = SettingsFileShown(place.SettingsFile);
    if (refusal == EIBClientError::Refusal::BadSetting)
        return "mend that line of " + file +
               ", or remove it to take the key's default; nothing was opened";
    const bool patient = !place.PatientConnected;
    const char* key = patient ? "DBPath" : "DBPath_lab";
    if (refusal == EIBClientError::Refusal::DatabaseNameMissing) {
        const std::string problem = platform::ProfileFileProblem(place.SettingsFile);
        return file + ": " + key + " is missing or empty" +
               (problem.empty() ? std::string{} : " (the file " + problem + ")");
    }
    // The layer's own refusals (a name too long) say what is wrong.
    const auto* databaseError = dynamic_cast<const EIBError*>(&error);
    const std::string& name = patient ? place.Settings->DBPath : place.Settings->DBPath_lab;
    if (databaseError == nullptr || clientError != nullptr || name.empty())
        return {};
    return AttachHint(*databaseError, place, patient);
}

std::string FailureHint(const std::exception& error, const FailurePlace& place) {
    const std::string text = FailureHintText(error, place);
    return text.empty() ? text : Hint(text);
}

std::string ServerTimeoutHint(const std::string& settingsFile) {
    return Hint("a server stopped answering: see that it runs and is reachable; a request that "
                "takes longer by right needs a larger ServerTimeout in " +
                SettingsFileShown(settingsFile));
}
