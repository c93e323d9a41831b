#pragma once
// Both transfer databases and a TransferConnections opened on them through a Reg.INI.

#include "fixture.h"
#include "transfer/transfer.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

inline std::chrono::year_month_day Day(int y, unsigned m, unsigned d) {
    return std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d);
}

/// Lets the dictionary `table` of either database hold rows without a key, or a key twice,
/// as a database whose dictionary was made without a primary key does.
inline std::string KeysMayBeNull(const std::string& table, const std::string& key) {
    return "set term ^;"
           "execute block as declare n varchar(63); begin"
           " select trim(rdb$constraint_name) from rdb$relation_constraints"
           " where rdb$relation_name = upper('" +
           table +
           "') and rdb$constraint_type = 'PRIMARY KEY' into :n;"
           " execute statement 'alter table " +
           table +
           " drop constraint ' || n; end^"
           "set term ;^ commit;"
           "alter table " +
           table + " alter " + key + " drop not null; commit;";
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        dbs = CreateTransferDatabases(dir);
        WriteRegIni(dir.Path(), dbs.patient, dbs.lab);
    }

    void Open() { connections.OpenConnections(dir.File("Reg.INI")); }

    /// A period run over one day, 2005-03-05 unless told otherwise.
    TransferOptions Period(std::chrono::year_month_day first = Day(2005, 3, 5),
                           std::chrono::year_month_day last = Day(2005, 3, 5)) {
        TransferOptions options;
        options.DateFilter = TDateFilter::Period;
        options.FirstDay = first;
        options.LastDay = last;
        options.MatchPatronymic = true;
        return options;
    }

    void Lab(const std::string& sql) { testsupport::ExecuteSql(dbs.lab, sql); }
    void Patient(const std::string& sql) { testsupport::ExecuteSql(dbs.patient, sql); }
    std::vector<std::string> Results() { return PatientResults(dbs.patient); }

    testsupport::TempDir dir;
    TransferDatabases dbs;
    TransferConnections connections;
};
