#pragma once
// The files labtransfer_docgen writes, each from the programs' tables: what each holds is in
// its own file (manual_pages.cpp, completion.cpp, reg_ini.cpp).

#include <string>
#include <string_view>

/// DailyTransfer(1) as `page` (the page in the tree) has it, its generated sections written
/// anew. Throws std::runtime_error naming a section the page lacks, leaves unended or does not
/// know.
std::string DailyManualPage(std::string_view page);

/// RangeTransfer(1), likewise.
std::string RangeManualPage(std::string_view page);

/// The bash completion of DailyTransfer and labtransfer-daily.
std::string DailyCompletion();

/// The bash completion of RangeTransfer.
std::string RangeCompletion();

/// The Reg.INI the package ships: every key, the optional ones commented out.
std::string ShippedSettingsFile();
