#include "daily/hints.h"

#include "ibx/errors.h"
#include "platform/profile.h"
#include "transfer/program_help.h"

#include <filesystem>
#include <system_error>

namespace {

std::string Hint(const std::string& text) {
    return HintLine("DailyTransfer", text);
}

} // namespace

std::string FailureHint(const std::exception& error, const FailurePlace& place) {
    if (!place.ModuleCreated) {
        const std::string hint = ClientLibraryHint(error);
        return hint.empty() ? hint : Hint(hint);
    }
    if (place.Stage != DailyStage::Connecting || place.Settings == nullptr)
        return {};
    const bool patient = !place.PatientConnected;
    const char* key = patient ? "DBPath" : "DBPath_lab";
    const std::string& name = patient ? place.Settings->DBPath : place.Settings->DBPath_lab;
    const std::string file = SettingsFileShown(place.SettingsFile);
    if (dynamic_cast<const EIBError*>(&error) == nullptr)
        return {};
    const auto* clientError = dynamic_cast<const EIBClientError*>(&error);
    if (clientError != nullptr &&
        clientError->Refused() == EIBClientError::Refusal::DatabaseNameMissing) {
        const std::string problem = platform::ProfileFileProblem(place.SettingsFile);
        return Hint(file + ": " + key + " is missing or empty" +
                    (problem.empty() ? std::string{} : " (the file " + problem + ")"));
    }
    // The layer's own refusals (a bad optional key, a name too long) say what is wrong.
    if (clientError != nullptr || name.empty())
        return {};
    // The name as written in the settings file: it names a file or a server, never a secret.
    return Hint(std::string("the ") + (patient ? "patient" : "laboratory") +
                " database could not be attached: " + key + "=" + name + " in " + file);
}
