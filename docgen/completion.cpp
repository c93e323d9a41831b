#include "docgen/documents.h"

#include "daily/arguments.h"
#include "range_window/arguments.h"
#include "transfer/program_help.h"

#include <span>
#include <vector>

namespace {

/// What one completion script is for.
struct Script {
    const char* About;    ///< its first comment lines, without the "# "
    const char* Function; ///< the shell function's name
    const char* Commands; ///< the commands it completes, blank-separated
    const char* Source;   ///< the table it is written from
};

/// The lines that offer a value of this kind, indented for a case arm.
std::string Offer(const OptionHelp& option) {
    const auto offer = [](const std::string& compgen) {
        return "        mapfile -t COMPREPLY < <(compgen " + compgen + " -- \"$current\")\n";
    };
    switch (option.Completes) {
    case ValueCompletion::Directory:
        return offer("-d");
    case ValueCompletion::File:
        return offer("-f");
    case ValueCompletion::Day:
        return "        # A day as YYYY-MM-DD: today's is offered.\n" + offer("-W \"$(date +%F)\"");
    case ValueCompletion::Words:
        return offer(std::string("-W \"") + option.Words + "\"");
    case ValueCompletion::Nothing:
        break;
    }
    return "        # A value of the user's own: nothing to offer.\n";
}

/// A value that follows only after "=" is in the option's own word, which no arm of the
/// previous word sees, and a completed "-name=" would be followed by a blank.
bool OnlyAfterEquals(const OptionHelp& option) {
    return option.Option.Value == platform::OptionValue::Equals;
}

/// `words` after `lead`, broken into lines of at most 100 columns, each further line indented
/// by `indent`; `lineEnd` ends each line but the last (" \\" where the shell must be told that
/// the line goes on).
std::string WordLines(const std::string& lead, const std::vector<std::string>& words,
                      const std::string& indent, const std::string& lineEnd = "") {
    std::string text = lead, line = lead;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (i > 0 && line.size() + 1 + word.size() + lineEnd.size() > 99) {
            text += lineEnd + "\n" + indent;
            line = indent;
        } else if (i > 0) {
            text += ' ';
            line += ' ';
        }
        text += word;
        line += word;
    }
    return text;
}

std::string Completion(const Script& script, std::span<const OptionHelp> options) {
    std::string text;
    for (const std::string& line : WrappedLines(
             std::string(script.About) + " Written by labtransfer_docgen from " + script.Source +
                 ": edit the table, then cmake --build build --target docs. "
                 "Self-contained: only bash's own compgen, so it also works where "
                 "bash-completion's helper functions are not loaded.",
             93))
        text += "# " + line + "\n";
    text += std::string(script.Function) + "() {\n" +
            "    local current=${COMP_WORDS[COMP_CWORD]}\n"
            "    local previous=${COMP_WORDS[COMP_CWORD - 1]}\n"
            "    COMPREPLY=()\n"
            "    # One dash taken off: \"--name\" and Qt's \"-name\" meet the same arm.\n"
            "    case ${previous#-} in\n";
    // One arm for the options whose values are offered alike, in the order of the table.
    std::vector<bool> done(options.size(), false);
    for (std::size_t i = 0; i < options.size(); ++i) {
        const OptionHelp& first = options[i];
        if (done[i] || first.Option.Value == platform::OptionValue::None || OnlyAfterEquals(first))
            continue;
        std::vector<std::string> patterns;
        for (std::size_t j = i; j < options.size(); ++j) {
            const OptionHelp& other = options[j];
            if (done[j] || other.Option.Value == platform::OptionValue::None ||
                OnlyAfterEquals(other) || other.Completes != first.Completes ||
                std::string(other.Words != nullptr ? other.Words : "") !=
                    (first.Words != nullptr ? first.Words : ""))
                continue;
            done[j] = true;
            patterns.push_back(std::string("-") + other.Option.Name);
            if (other.Option.SingleDash)
                patterns.push_back(other.Option.Name);
        }
        std::vector<std::string> alternatives;
        for (std::size_t k = 0; k < patterns.size(); ++k)
            alternatives.push_back(k + 1 < patterns.size() ? patterns[k] + " |"
                                                           : patterns[k] + ")");
        // A case pattern goes on past a line's end only after a backslash.
        text += WordLines("    ", alternatives, "        ", " \\") + "\n" + Offer(first) +
                "        return 0\n        ;;\n";
    }
    std::vector<std::string> words;
    for (const OptionHelp& option : options) {
        if (OnlyAfterEquals(option))
            continue;
        words.push_back(std::string(option.Option.SingleDash ? "-" : "--") + option.Option.Name);
        if (option.Option.Short != 0)
            words.push_back(std::string("-") + option.Option.Short);
    }
    text += "    esac\n" + WordLines("    local options=\"", words, "        ") + "\"\n" +
            "    mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$current\")\n}\n" +
            "complete -F " + script.Function + " " + script.Commands + "\n";
    return text;
}

} // namespace

std::string DailyCompletion() {
    return Completion({"bash completion for DailyTransfer and labtransfer-daily (which passes its "
                       "options on).",
                       "_labtransfer_daily", "DailyTransfer labtransfer-daily",
                       "the table kOptions in daily/arguments.cpp"},
                      DailyOptions());
}

std::string RangeCompletion() {
    return Completion({"bash completion for RangeTransfer: its own options and Qt's standard "
                       "ones, which Qt reads with one \"-\" (the form its --help shows).",
                       "_labtransfer_range", "RangeTransfer",
                       "the table kOptions in range_window/arguments.cpp"},
                      RangeOptions());
}
