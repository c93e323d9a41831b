#include "docgen/documents.h"

#include "daily/arguments.h"
#include "range_window/arguments.h"
#include "transfer/program_help.h"
#include "transfer/settings.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <vector>

namespace {

/// One generated section of a page: where it comes from, and its text.
struct Section {
    std::string Source; ///< the table it is written from, as its marker names it
    std::string Text;
};

/// `text` as the body of an item in scdoc's markup: each line indented by a tab and at most 80
/// columns wide (a tab counting 8). A word that begins with "-" or "." never begins a line:
/// scdoc would take it for a list entry ("--from" for a broken one).
std::string Body(const std::string& text) {
    constexpr char kGlue = '\x01'; // a blank no line may break at
    std::string glued = text;
    for (std::size_t at = glued.find(' '); at != std::string::npos; at = glued.find(' ', at + 1))
        if (at + 1 < glued.size() && (glued[at + 1] == '-' || glued[at + 1] == '.'))
            glued[at] = kGlue;
    std::string body;
    for (std::string line : WrappedLines(glued, 72)) {
        std::replace(line.begin(), line.end(), kGlue, ' ');
        body += "\t" + line + "\n";
    }
    return body;
}

/// A text as a sentence of the page: ending in a full stop, its first letter a capital when
/// `capital` (an outcome's words begin small, as the report writes them).
std::string Sentence(std::string text, bool capital) {
    if (capital && !text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 'a' + 'A');
    if (!text.empty() && text.back() != '.')
        text += '.';
    return text;
}

std::string Bold(const std::string& name) {
    return "*" + name + "*";
}

/// "A, B" as "*A*, *B*".
std::string BoldNames(const std::string& names) {
    std::string shown;
    for (std::size_t start = 0;;) {
        const std::size_t end = names.find(", ", start);
        shown += Bold(names.substr(start, end - start));
        if (end == std::string::npos)
            return shown;
        shown += ", ";
        start = end + 2;
    }
}

/// Items of a list, each a heading line and its indented body, a blank line between.
class Items {
public:
    void Add(const std::string& heading, const std::string& text) {
        if (!items.empty())
            items += "\n";
        items += heading + "\n" + Body(text);
    }
    std::string Text() const { return items; }

private:
    std::string items;
};

std::string OptionsSection(std::span<const OptionHelp> options) {
    Items items;
    for (const OptionHelp& option : options) {
        if (option.Help == nullptr)
            continue;
        std::string heading;
        if (option.Option.Short != 0)
            heading = Bold(std::string("-") + option.Option.Short) + ", ";
        heading += Bold(std::string(option.Option.SingleDash ? "-" : "--") + option.Option.Name);
        if (option.Value != nullptr)
            heading += std::string(" _") + option.Value + "_";
        items.Add(heading, Sentence(option.Manual != nullptr ? option.Manual : option.Help, true));
    }
    return items.Text();
}

std::string ExitStatusSection(std::span<const ExitStatusHelp> statuses) {
    Items items;
    for (const ExitStatusHelp& status : statuses)
        items.Add(Bold(std::to_string(status.Code)),
                  Sentence(status.Manual != nullptr ? status.Manual : status.Help, true));
    return items.Text();
}

std::string EnvironmentSection(HelpProgram program) {
    Items items;
    for (const HelpEntry& entry : EnvironmentEntries())
        if (!entry.DailyOnly || program == HelpProgram::DailyTransfer)
            items.Add(BoldNames(entry.Name), Sentence(entry.Manual, true));
    return items.Text();
}

std::string OutcomesSection() {
    Items items;
    for (const HelpEntry& entry : OutcomeEntries())
        items.Add(Bold(entry.Name), Sentence(entry.Manual, false));
    return items.Text();
}

/// Which keys a section of the page lists.
enum class Keys { Required, Optional, Both };

/// The keys `program` reads, as its manual page describes them, the defaults in brackets.
std::string KeysSection(HelpProgram program, Keys which) {
    Items items;
    for (const KeyHelp& key : SettingsKeysHelp()) {
        const bool required = key.Default.empty();
        if ((which == Keys::Required && !required) || (which == Keys::Optional && required) ||
            (key.DailyOnly && program != HelpProgram::DailyTransfer))
            continue;
        if (required)
            items.Add(Bold(key.Name), Sentence(key.Manual, true));
        else
            items.Add(Bold(key.Name) + " [" + key.Default + "]",
                      Sentence(key.Manual, true) + " The value is " + key.Expected + ".");
    }
    return items.Text();
}

constexpr std::string_view kBegin = "; BEGIN ", kEnd = "; END ";

/// `page` with the lines between each "; BEGIN NAME" and "; END NAME" (comments to scdoc)
/// replaced by the section of that name. Every section must be there once, and no other.
std::string FillSections(std::string_view page, const std::map<std::string, Section>& sections) {
    std::string filled;
    std::set<std::string> seen;
    std::string open; // the section whose lines are being replaced
    for (std::size_t start = 0; start < page.size();) {
        const std::size_t end = std::min(page.find('\n', start), page.size());
        const std::string_view line = page.substr(start, end - start);
        start = end + 1;
        const bool begins = line.starts_with(kBegin), ends = line.starts_with(kEnd);
        if (!begins && !ends) {
            if (open.empty())
                (filled += line) += '\n';
            continue;
        }
        const std::string_view rest = line.substr((begins ? kBegin : kEnd).size());
        const std::string name(rest.substr(0, rest.find_first_of(": ")));
        if (begins) {
            const auto section = sections.find(name);
            if (!open.empty() || section == sections.end() || !seen.insert(name).second)
                throw std::runtime_error("a section \"" + name + "\" that is unknown, twice, or " +
                                         "inside another");
            open = name;
            filled += std::string(kBegin) + name + ": from " + section->second.Source +
                      " (cmake --build build --target docs)\n\n" + section->second.Text + "\n";
        } else {
            if (name != open)
                throw std::runtime_error("an end of section \"" + name + "\" that was not begun");
            filled += std::string(kEnd) + name + "\n";
            open.clear();
        }
    }
    if (!open.empty())
        throw std::runtime_error("the section \"" + open + "\" is not ended");
    for (const auto& [name, section] : sections)
        if (!seen.contains(name))
            throw std::runtime_error("no section \"" + name + "\" (a line \"" +
                                     std::string(kBegin) + name + "\" and one \"" +
                                     std::string(kEnd) + name + "\")");
    return filled;
}

constexpr const char* kEnvironmentSource = "kVariables in transfer/program_help.cpp";

} // namespace

std::string DailyManualPage(std::string_view page) {
    return FillSections(
        page,
        {
            {"options", {"kOptions in daily/arguments.cpp", OptionsSection(DailyOptions())}},
            {"outcomes", {"kOutcomeTexts in transfer/analysis_outcome.cpp", OutcomesSection()}},
            {"settings-required",
             {"kRequiredKeys in transfer/settings.cpp",
              KeysSection(HelpProgram::DailyTransfer, Keys::Required)}},
            {"settings-optional",
             {"kOptionalKeys in transfer/settings.cpp",
              KeysSection(HelpProgram::DailyTransfer, Keys::Optional)}},
            {"environment", {kEnvironmentSource, EnvironmentSection(HelpProgram::DailyTransfer)}},
            {"exit-status",
             {"kExitStatuses in daily/arguments.cpp", ExitStatusSection(DailyExitStatuses())}},
        });
}

std::string RangeManualPage(std::string_view page) {
    return FillSections(
        page,
        {
            {"options", {"kOptions in range_window/arguments.cpp", OptionsSection(RangeOptions())}},
            {"settings",
             {"the keys' tables in transfer/settings.cpp",
              KeysSection(HelpProgram::RangeTransfer, Keys::Both)}},
            {"environment", {kEnvironmentSource, EnvironmentSection(HelpProgram::RangeTransfer)}},
            {"exit-status",
             {"kExitStatuses in range_window/arguments.cpp",
              ExitStatusSection(RangeExitStatuses())}},
        });
}
