// The hint line after an error report: which errors get one, and what it names.

#include "daily/hints.h"

#include "ibx/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using Refusal = EIBClientError::Refusal;

constexpr const char* kMissingFile = "/nonexistent-labtransfer/Reg.INI";

struct HintCase {
    const char* name;
    bool moduleCreated;
    DailyStage stage;
    bool patientConnected;
    std::string dbPath, dbPathLab;
    std::function<void()> raise;
    std::string hint; ///< the whole line, or empty for none
};

const HintCase hintCases[] = {
    {"ClientLibraryMissing", false, DailyStage::Connecting, false, "", "",
     [] {
         throw EIBClientError("InterBase library libfbclient.so.2 not found in the path.",
                              Refusal::ClientLibraryNotLoaded);
     },
     "DailyTransfer: hint: libfbclient.so.2 is in the Debian package libfbclient2 (apt-get "
     "install libfbclient2)\n"},
    // The hints go by the error's class and refusal, not by its words.
    {"ClientLibraryMissingInOtherWords", false, DailyStage::Connecting, false, "", "",
     [] { throw EIBClientError("cannot load the client", Refusal::ClientLibraryNotLoaded); },
     "DailyTransfer: hint: libfbclient.so.2 is in the Debian package libfbclient2 (apt-get "
     "install libfbclient2)\n"},
    {"TheWordsOfAClientLibraryMissingAreNotEnough", false, DailyStage::Connecting, false, "", "",
     [] { throw EIBClientError("InterBase library libfbclient.so.2 not found in the path."); }, ""},
    {"AnEntryPointMissingIsNoPackageMatter", false, DailyStage::Connecting, false, "", "",
     [] { throw EOSError("libfbclient.so.2: undefined symbol: isc_attach_database"); }, ""},
    {"PatientNameMissing", true, DailyStage::Connecting, false, "", "",
     [] { throw EIBClientError("Database name is missing", Refusal::DatabaseNameMissing); },
     std::string("DailyTransfer: hint: ") + kMissingFile +
         ": DBPath is missing or empty (the file does not exist)\n"},
    {"LaboratoryNameMissing", true, DailyStage::Connecting, true, "/p.fdb", "",
     [] { throw EIBClientError("Database name is missing", Refusal::DatabaseNameMissing); },
     std::string("DailyTransfer: hint: ") + kMissingFile +
         ": DBPath_lab is missing or empty (the file does not exist)\n"},
    {"NameMissingInOtherWords", true, DailyStage::Connecting, false, "", "",
     [] { throw EIBClientError("no database given", Refusal::DatabaseNameMissing); },
     std::string("DailyTransfer: hint: ") + kMissingFile +
         ": DBPath is missing or empty (the file does not exist)\n"},
    {"TheWordsOfANameMissingAreNotEnough", true, DailyStage::Connecting, false, "", "",
     [] { throw EIBClientError("Database name is missing"); }, ""},
    {"PatientAttachRefused", true, DailyStage::Connecting, false, "db:/srv/p.fdb", "",
     [] { throw EIBInterBaseError("Unable to complete network request", -902, 335544721); },
     std::string("DailyTransfer: hint: the patient database could not be attached: "
                 "DBPath=db:/srv/p.fdb in ") +
         kMissingFile + "\n"},
    {"RoleRefusedAtAttach", true, DailyStage::Connecting, true, "/p.fdb", "lab:/l.fdb",
     [] { throw EIBInterBaseRoleError("no permission", -551, 335544352); },
     std::string("DailyTransfer: hint: the laboratory database could not be attached: "
                 "DBPath_lab=lab:/l.fdb in ") +
         kMissingFile + "\n"},
    {"ALayerRefusalNamesItself", true, DailyStage::Connecting, false, "/p.fdb", "",
     [] { throw EIBClientError("user_name is longer than 31 bytes"); }, ""},
    {"ABadOptionalKeyNamesItself", true, DailyStage::Connecting, false, "", "",
     [] { throw EIBClientError("/etc/labtransfer/Reg.INI: LockTimeout must be seconds"); }, ""},
    {"AFailureWhileCopyingGetsNone", true, DailyStage::Copying, true, "/p.fdb", "/l.fdb",
     [] { throw EIBInterBaseError("lock conflict", -913, 335544345); }, ""},
    {"AnythingElseGetsNone", true, DailyStage::Connecting, false, "/p.fdb", "",
     [] { throw std::runtime_error("out of memory"); }, ""},
};

class FailureHints : public testing::TestWithParam<HintCase> {};

TEST_P(FailureHints, NameWhatToMend) {
    const HintCase& c = GetParam();
    unsetenv("LABTRANSFER_FBCLIENT");
    TransferSettings settings;
    settings.DBPath = c.dbPath;
    settings.DBPath_lab = c.dbPathLab;
    settings.Password = "NeverShown42";
    FailurePlace place;
    place.ModuleCreated = c.moduleCreated;
    place.Stage = c.stage;
    place.PatientConnected = c.patientConnected;
    place.Settings = c.moduleCreated ? &settings : nullptr;
    place.SettingsFile = kMissingFile;
    try {
        c.raise();
        FAIL() << "nothing raised";
    } catch (const std::exception& error) {
        const std::string hint = FailureHint(error, place);
        EXPECT_EQ(hint, c.hint);
        EXPECT_EQ(hint.find(settings.Password), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailureHints, testing::ValuesIn(hintCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
