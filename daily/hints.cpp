#include "daily/hints.h"

#include "ibx/client.h"
#include "ibx/errors.h"
#include "platform/profile.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

constexpr const char* kClientPackage = "libfbclient2";

std::string Hint(const std::string& text) {
    return "DailyTransfer: hint: " + text + "\n";
}

} // namespace

std::string FailureHint(const std::exception& error, const FailurePlace& place) {
    const std::string_view message = error.what();
    if (!place.ModuleCreated) {
        if (dynamic_cast<const EIBClientError*>(&error) == nullptr ||
            !message.starts_with("InterBase library "))
            return {};
        const std::string name = ibx::ClientLibraryName();
        if (name != ibx::kDefaultClientLibrary)
            return Hint(std::string(ibx::kClientLibraryVariable) + " names " + name +
                        ", which cannot be loaded; the default " + ibx::kDefaultClientLibrary +
                        " is in the Debian package " + kClientPackage);
        return Hint(name + " is in the Debian package " + kClientPackage + " (apt-get install " +
                    kClientPackage + ")");
    }
    if (place.Stage != DailyStage::Connecting || place.Settings == nullptr)
        return {};
    const bool patient = !place.PatientConnected;
    const char* key = patient ? "DBPath" : "DBPath_lab";
    const std::string& name = patient ? place.Settings->DBPath : place.Settings->DBPath_lab;
    const std::string file = SettingsFileShown(place.SettingsFile);
    if (dynamic_cast<const EIBError*>(&error) == nullptr)
        return {};
    if (name.empty() && message.starts_with("Database name is missing")) {
        const std::string problem = platform::ProfileFileProblem(place.SettingsFile);
        return Hint(file + ": " + key + " is missing or empty" +
                    (problem.empty() ? std::string{} : " (the file " + problem + ")"));
    }
    // The layer's own refusals (a bad optional key, a name too long) say what is wrong.
    if (dynamic_cast<const EIBClientError*>(&error) != nullptr || name.empty())
        return {};
    // The name as written in the settings file: it names a file or a server, never a secret.
    return Hint(std::string("the ") + (patient ? "patient" : "laboratory") +
                " database could not be attached: " + key + "=" + name + " in " + file);
}
