#pragma once
// A laboratory and a patient database built from the project's schema, with dictionaries
// whose keys differ between the two while their codes agree: copying a key instead of
// translating its code puts a wrong key into the patient database, which tests see.
//
//   test types   code 101 lab key 1 / patient key 51;  102: 2 / 52;  103: 3 / (none)
//   indicators   code 201 lab key 1 / patient key 61;  202: 2 / 62;  203: 3 / 63;
//                211: 4 / 64;  299: 9 / (none);  code 0: 8 / (none)

#include "fixture.h"
#include "process.h"
#include "win1251_text.h"

#include <string>
#include <string_view>
#include <vector>

struct TransferDatabases {
    std::string lab;
    std::string patient;
};

/// Creates lab.fdb and patient.fdb in dir with the dictionaries above.
TransferDatabases CreateTransferDatabases(const testsupport::TempDir& dir);

/// The rows of the patient database's lab_issl_bol as "nom n_lissl n_prlab day result",
/// ordered by card, indicator key and result; a NULL result reads "<null>", and the result
/// is framed in brackets so that blanks show.
std::vector<std::string> PatientResults(const std::string& patientDatabase);

/// Writes a Reg.INI with the two database names into dir.
void WriteRegIni(const std::string& dir, const std::string& patientName,
                 const std::string& labName);

/// A trigger on the patient lab_issl_bol that keeps the insert of a result 'SLOW' busy for
/// 150 s, so that a test can act while a run is in the middle of its copy. It counts its
/// start in the sequence slow_result_started first: sequences are outside transactions, so
/// another connection reads at once that the insert is under way.
void AddSlowResultTrigger(const std::string& patientDatabase);

/// Waits until the slow insert is under way, `run` has ended or 120 s have passed; whether
/// the insert is under way.
bool WaitForSlowResult(const std::string& patientDatabase, const testsupport::ChildProcess& run);

/// Every row of every table of a database and the value of each generator, as text, to
/// compare a database before and after something that must leave it as it was.
std::string DatabaseSnapshot(const std::string& database);
