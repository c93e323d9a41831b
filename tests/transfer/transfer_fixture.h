#pragma once
// Both transfer databases and a TransferConnections opened on them through a Reg.INI.

#include "fixture.h"
#include "transfer/transfer.h"
#include "transfer_databases.h"

#include <gtest/gtest.h>

#include <chrono>

inline std::chrono::year_month_day Day(int y, unsigned m, unsigned d) {
    return std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d);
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
