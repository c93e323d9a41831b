#include "transfer/record_comparison.h"

#include "platform/win1251.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace {

/// The values of each indicator code, sorted, so that two sides compare whatever the order
/// the server delivered their rows in.
std::map<int, std::vector<std::string>> ByCode(const std::vector<ComparedResult>& results) {
    std::map<int, std::vector<std::string>> byCode;
    for (const ComparedResult& result : results)
        byCode[result.Code].push_back(result.Value);
    for (auto& [code, values] : byCode)
        std::sort(values.begin(), values.end());
    return byCode;
}

/// "\"132\" \"132\"": each value quoted, since a value may hold a comma or be empty.
std::string Values(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) {
        if (!text.empty())
            text += ' ';
        text += '"' + platform::Win1251ToUtf8(value) + '"';
    }
    return text;
}

struct KindText {
    IndicatorDisagreement kind;
    AnalysisOutcome outcome;
};

// The kinds in the order a test's outcome takes them and its message names them: a value
// that differs is the gravest (a clinician may act on the wrong one), then a result the
// record should no longer hold, then one it lacks.
constexpr std::array<KindText, 3> kKinds = {{
    {IndicatorDisagreement::ValueDiffers, AnalysisOutcome::ValuesDiffer},
    {IndicatorDisagreement::LaboratoryLacks, AnalysisOutcome::ResultsExtra},
    {IndicatorDisagreement::RecordLacks, AnalysisOutcome::ResultsMissing},
}};

} // namespace

std::string ComparedValue(std::string_view result) {
    const std::size_t end = result.find_last_not_of(' ');
    return std::string(result.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

AnalysisOutcome ResultsComparison::Outcome() const noexcept {
    for (const KindText& kind : kKinds)
        for (const IndicatorDifference& difference : Differences)
            if (difference.Kind == kind.kind)
                return kind.outcome;
    return AnalysisOutcome::Present;
}

std::string ResultsComparison::Message() const {
    std::string message;
    for (const KindText& kind : kKinds) {
        std::string codes;
        for (const IndicatorDifference& difference : Differences) {
            if (difference.Kind != kind.kind)
                continue;
            if (!codes.empty())
                codes += ", ";
            codes += std::to_string(difference.Code);
            if (kind.kind == IndicatorDisagreement::ValueDiffers)
                codes += " (record " + Values(difference.Record) + ", laboratory " +
                         Values(difference.Laboratory) + ")";
        }
        if (codes.empty())
            continue;
        if (!message.empty())
            message += "; ";
        message += OutcomeWords(kind.outcome);
        message += ": " + codes;
    }
    return message;
}

ResultsComparison CompareResults(const std::vector<ComparedResult>& laboratory,
                                 const std::vector<ComparedResult>& record) {
    const auto lab = ByCode(laboratory);
    const auto held = ByCode(record);
    std::map<int, IndicatorDifference> differences;
    for (const auto& [code, values] : lab) {
        const auto found = held.find(code);
        if (found == held.end())
            differences[code] = {code, IndicatorDisagreement::RecordLacks, {}, values};
        else if (found->second != values)
            differences[code] = {code, IndicatorDisagreement::ValueDiffers, found->second, values};
    }
    for (const auto& [code, values] : held)
        if (!lab.contains(code))
            differences[code] = {code, IndicatorDisagreement::LaboratoryLacks, values, {}};
    ResultsComparison comparison;
    for (auto& [code, difference] : differences)
        comparison.Differences.push_back(std::move(difference));
    return comparison;
}

std::string DisagreementCountsText(const OutcomeCounts& counts) {
    std::string text;
    for (std::size_t index = 0; index < kAnalysisOutcomes; ++index) {
        const auto outcome = static_cast<AnalysisOutcome>(index);
        if (!IsDisagreement(outcome) || counts[outcome] <= 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += OutcomeWords(outcome);
        text += ' ';
        text += std::to_string(counts[outcome]);
    }
    return text;
}
