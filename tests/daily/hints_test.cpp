// The hint line after an error report: which errors get one, and what it names.

#include "daily/hints.h"

#include "ibx/errors.h"

#include <gtest/gtest.h>
#include <ibase.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using Refusal = EIBClientError::Refusal;

// Every FailurePlace in these tests carries this path. Nothing exists there, so the hints for a
// missing database name are expected to add "(the file does not exist)".
constexpr const char* kMissingFile = "/nonexistent-labtransfer/Reg.INI";

// The account the tests run under, looked up by effective uid, so the expected hints hold for
// whoever runs them. An id without a passwd entry, as in some containers, gives "uid 1234" instead
// of a name.
std::string RunningUserName() {
    const passwd* entry = getpwuid(geteuid());
    // The string arm makes the whole expression a std::string, so the name is copied out of
    // getpwuid's static buffer before a later call can overwrite it.
    return entry != nullptr ? entry->pw_name : "uid " + std::to_string(geteuid());
}

// One row of the table: how far the run had come, the error it met and the line expected. The rows
// are positional initialisers, so a field added anywhere but at the end shifts the values of every
// row.
struct HintCase {
    const char* name;
    // Also decides whether the hint gets any settings: with false the test passes a null Settings
    // pointer, and the two paths below go unseen.
    bool moduleCreated;
    DailyStage stage;
    // Tells which attach failed while connecting: false means the patient database and DBPath,
    // true the laboratory database and DBPath_lab.
    bool patientConnected;
    // A host prefix matters: "db:/srv/p.fdb" is reached over a server, "/srv/lab/p.fdb" by the
    // embedded engine, and the same error code is expected to bring different hints.
    std::string dbPath, dbPathLab;
    // Throws rather than returns the error, so that each row can have its own exception class. It
    // must be derived from std::exception, or the test's catch does not take it.
    std::function<void()> raise;
    std::string hint; ///< the whole line, or empty for none
};

// Several rows differ in one respect only, which shows what the hint depends on: the same refusal
// with other words keeps its hint, and the same words without the refusal lose it. A new hint
// needs both kinds of row.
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
    {"ARefusedSettingsValueSaysWhatToMend", true, DailyStage::Connecting, false, "", "",
     [] {
         // The text is that of the row above, which expects no hint; only BadSetting is added. The
         // expected line quotes the path from the FailurePlace, not the one in the message.
         throw EIBClientError("/etc/labtransfer/Reg.INI: LockTimeout must be seconds",
                              Refusal::BadSetting);
     },
     std::string("DailyTransfer: hint: mend that line of ") + kMissingFile +
         ", or remove it to take the key's default; nothing was opened\n"},
    {"AnUnreadablePasswordFileNamesTheUserWhoMustReadIt", false, DailyStage::Connecting, false, "",
     "",
     [] {
         // This row has no module and so no settings: the hint has to be made from the refusal and
         // the running user alone.
         throw EIBClientError("The password file /etc/x cannot be read: Permission denied",
                              Refusal::PasswordFileUnreadable);
     },
     "DailyTransfer: hint: the password file is read by " + RunningUserName() +
         ", the user this run runs as: it must be a regular file that user can read; unset "
         "LABTRANSFER_PASSWORD_FILE to use ISC_PASSWORD instead\n"},
    {"AWrongPasswordNamesTheUserAndTheSourceOfThePassword", true, DailyStage::Connecting, false,
     "db:/p.fdb", "",
     [] { throw EIBInterBaseError("Your user name and password", -902, isc_login, {isc_login}); },
     "DailyTransfer: hint: the server refused user DOKUSER (ISC_USER) with the password from "
     "ISC_PASSWORD: the password is wrong, or the user is unknown to that server\n"},
    {"ASandboxedDatabaseFileNamesReadWritePaths", true, DailyStage::Connecting, true, "/p.fdb",
     "/srv/lab/l.fdb",
     [] {
         // The patient side is already connected, so the file named is dbPathLab, not "/p.fdb".
         // RoleRefusedAtAttach throws the same class for a path with a host and without a code
         // list, and gets the plain attach hint.
         throw EIBInterBaseRoleError(
             "no permission for read-write access to database /srv/lab/l.fdb", -551, isc_no_priv,
             {isc_no_priv});
     },
     "DailyTransfer: hint: /srv/lab/l.fdb cannot be written by " + RunningUserName() +
         ": run by the unit, its folder must be in ReadWritePaths= (install "
         "/usr/share/labtransfer/embedded-access.conf into "
         "/etc/systemd/system/labtransfer-daily.service.d/, add ReadWritePaths= for a folder of "
         "your own, then systemctl daemon-reload)\n"},
    {"ALockFolderRefusedToTheEmbeddedEngineNamesTheGroup", true, DailyStage::Connecting, false,
     "/srv/lab/p.fdb", "/srv/lab/l.fdb",
     [] {
         // Both paths are filled in, but the patient database is not yet connected, so the hint
         // must name /srv/lab/p.fdb.
         throw EIBInterBaseError(
             "operating system directive access failed\nPermission denied\n/tmp/firebird/", -902,
             isc_sys_request, {isc_sys_request});
     },
     "DailyTransfer: hint: the embedded engine, opening /srv/lab/p.fdb as " + RunningUserName() +
         ", was refused what the message names: run by the unit, it needs the group firebird "
         "(install /usr/share/labtransfer/embedded-access.conf into "
         "/etc/systemd/system/labtransfer-daily.service.d/, add ReadWritePaths= for a folder of "
         "your own, then systemctl daemon-reload)\n"},
    // Over a server the file is the server's business.
    {"AnOperatingSystemRefusalOverAServerGetsTheAttachHint", true, DailyStage::Connecting, false,
     "db:/srv/p.fdb", "",
     [] {
         // The codes are those of the row above; the "db:" in front of the path is what rules out
         // the advice about the embedded engine.
         throw EIBInterBaseError("operating system directive open failed", -902, isc_sys_request,
                                 {isc_sys_request});
     },
     std::string("DailyTransfer: hint: the patient database could not be attached: "
                 "DBPath=db:/srv/p.fdb in ") +
         kMissingFile + "\n"},
    {"AFailureWhileCopyingGetsNone", true, DailyStage::Copying, true, "/p.fdb", "/l.fdb",
     [] { throw EIBInterBaseError("lock conflict", -913, 335544345); }, ""},
    {"AnythingElseGetsNone", true, DailyStage::Connecting, false, "/p.fdb", "",
     [] { throw std::runtime_error("out of memory"); }, ""},
};

class FailureHints : public testing::TestWithParam<HintCase> {};

TEST_P(FailureHints, NameWhatToMend) {
    const HintCase& c = GetParam();
    // The library hints are compared word for word, so a value in the developer's environment must
    // not reach them.
    unsetenv("LABTRANSFER_FBCLIENT");
    TransferSettings settings;
    settings.DBPath = c.dbPath;
    settings.DBPath_lab = c.dbPathLab;
    // A word found in no expected hint, so finding it in the output can only mean that the
    // password was printed.
    settings.Password = "NeverShown42";
    settings.PasswordGiven = true;
    settings.PasswordSource = "ISC_PASSWORD";
    settings.UserName = "DOKUSER";
    FailurePlace place;
    place.ModuleCreated = c.moduleCreated;
    place.Stage = c.stage;
    place.PatientConnected = c.patientConnected;
    // Points at the local settings, which are declared outside the try block and so are still
    // alive when the handler calls FailureHint.
    place.Settings = c.moduleCreated ? &settings : nullptr;
    place.SettingsFile = kMissingFile;
    try {
        c.raise();
        // Reached only if the row's function returns; without it such a row would pass unchecked.
        FAIL() << "nothing raised";
    } catch (const std::exception& error) {
        // The error is caught by reference to its base, which keeps its real class for FailureHint
        // to tell apart.
        const std::string hint = FailureHint(error, place);
        EXPECT_EQ(hint, c.hint);
        // Checked apart from the comparison above, so it still holds if someone pastes a leaking
        // line into the table as the expected one.
        EXPECT_EQ(hint.find(settings.Password), std::string::npos);
    }
}

// The same login refusal is used for each case; only what the settings say about the password
// changes, so that alone must account for the different wording.
TEST(LoginHints, TellAnEmptyPasswordAWrongOneAndNoneApart) {
    const struct {
        const char* what;
        // Kept apart from the password itself: false with "" expects "without a password", true
        // with "" expects "with the empty password of ISC_PASSWORD".
        bool given;
        const char* source;
        const char* password;
        // Unlike HintCase::hint, this leaves out the "DailyTransfer: hint: " prefix and the
        // newline, which the comparison adds.
        std::string hint;
        // Sources that were read but held no password. The default lets the other rows leave it
        // out.
        std::vector<std::string> emptyFiles = {};
    } cases[] = {
        {"none given", false, "", "",
         "the server refused user lab (ISC_USER) without a password: "
         "none was given (LABTRANSFER_PASSWORD_FILE, the systemd credential \"password\" and "
         "ISC_PASSWORD are all unset or empty)"},
        {"none given, the package's credential empty",
         false,
         "",
         "",
         "the server refused user lab (ISC_USER) without a password: the file "
         "/etc/labtransfer/password (LoadCredential=password) holds none (its first line is "
         "empty) and ISC_PASSWORD is unset",
         {"the file /etc/labtransfer/password (LoadCredential=password)"}},
        {"empty", true, "ISC_PASSWORD", "",
         "the server refused user lab (ISC_USER) with the empty "
         "password of ISC_PASSWORD"},
        {"wrong, from a file", true, "the file /etc/pw (LABTRANSFER_PASSWORD_FILE)", "Wrong42",
         "the server refused user lab (ISC_USER) with the password from the file /etc/pw "
         "(LABTRANSFER_PASSWORD_FILE): the password is wrong, or the user is unknown to that "
         "server"},
    };
    for (const auto& c : cases) {
        TransferSettings settings;
        settings.UserName = "lab";
        settings.DBPath = "db:/p.fdb";
        settings.PasswordGiven = c.given;
        settings.PasswordSource = c.source;
        settings.Password = c.password;
        // True when the first character is the terminator: "" gives true, also where none was
        // given, and "Wrong42" gives false.
        settings.PasswordEmpty = *c.password == '\0';
        settings.EmptyPasswordFiles = c.emptyFiles;
        FailurePlace place;
        place.ModuleCreated = true;
        place.Settings = &settings;
        place.SettingsFile = kMissingFile;
        // Built without being thrown, as FailureHint needs only a reference to the error.
        const EIBInterBaseError refused("Your user name and password are not defined", -902,
                                        isc_login, {isc_login});
        EXPECT_EQ(FailureHint(refused, place), "DailyTransfer: hint: " + c.hint + "\n") << c.what;
        // An empty password has to be skipped: find("") returns 0, not npos, so the check would
        // fail on a correct hint.
        if (*c.password != '\0') {
            EXPECT_EQ(FailureHint(refused, place).find(c.password), std::string::npos);
        }
    }
}

// Names each test after its row, as in Cases/FailureHints.NameWhatToMend/PatientNameMissing.
// GoogleTest needs these names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FailureHints, testing::ValuesIn(hintCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
