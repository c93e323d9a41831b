/*
 * Turns a run's date filter into a statement ready to execute: it picks one of three texts and
 * binds the days that text names. For listed days, DayMask condenses the list into a string with
 * one character per calendar day, counted from the first listed day.
 */
#include "transfer/date_filter.h"

#include "transfer/run_statements.h"

#include <stdexcept>
#include <string>

namespace {

/// The listed days as the mask of the listed-days statements, from the first of them.
std::string DayMask(const std::vector<std::chrono::year_month_day>& days) {
    if (days.empty())
        throw std::invalid_argument("A run over listed days needs at least one day");
    const std::chrono::sys_days first{days.front()};
    const auto span = (std::chrono::sys_days{days.back()} - first).count();
    if (span < 0 || span >= kMostListedDays)
        throw std::invalid_argument("The days of a run lie more than " +
                                    std::to_string(kMostListedDays) + " days apart");
    // Both ends count, hence the extra character: 3, 5 and 6 March span 3 days and give "1011".
    std::string mask(static_cast<std::size_t>(span) + 1, '0');
    for (const auto day : days) {
        const auto offset = (std::chrono::sys_days{day} - first).count();
        // The check above compared just the two ends, so a day listed between them may still lie
        // outside and would index beyond the mask. A repeated day sets its character again.
        if (offset < 0 || offset > span)
            throw std::invalid_argument("The days of a run are not in ascending order");
        mask[static_cast<std::size_t>(offset)] = '1';
    }
    return mask;
}

} // namespace

void SetDateFilterStatement(TIBSQL& sql, const TransferOptions& options,
                            const DateFilterTexts& texts) {
    if (options.DateFilter == TDateFilter::Days) {
        SetStatement(sql, texts.days);
        const TIBDate first = TIBDate::FromYmd(options.Days.front());
        sql.ParamByName("FirstDay").SetDate(first);
        sql.ParamByName("LastDay").SetDate(TIBDate::FromYmd(options.Days.back()));
        sql.ParamByName("Mask").SetString(DayMask(options.Days));
        // Character 0 of the mask stands for this day, so it must be the day DayMask counts from.
        sql.ParamByName("MaskStart").SetDate(first);
    } else if (options.DateFilter == TDateFilter::Period) {
        SetStatement(sql, texts.period);
        sql.ParamByName("FirstDay").SetDate(TIBDate::FromYmd(options.FirstDay));
        sql.ParamByName("LastDay").SetDate(TIBDate::FromYmd(options.LastDay));
    } else {
        SetStatement(sql, texts.serverToday);
    }
}
