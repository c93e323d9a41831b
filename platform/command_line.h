#pragma once
// Small pieces both programs' command lines share: the options read by getopt_long, an
// argument shown safely, a usage text filled in, a text printed whole.

#include <getopt.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

/// How an option may take its value.
enum class OptionValue {
    None,         ///< a flag
    Next,         ///< the next argument only ("-platform offscreen")
    Equals,       ///< after "=" only ("-qmljsdebugger=port:1234")
    NextOrEquals, ///< either ("--from 2026-01-01", "--from=2026-01-01")
};

/// One option a program takes.
struct KnownOption {
    const char* Name;  ///< the long name, without dashes
    char Short;        ///< its one-letter form ("-h"), or 0 for none
    OptionValue Value; ///< how it takes its value
    bool SingleDash;   ///< also written with one dash ("-reverse"), as Qt's options are
    int Code;          ///< what Next() reports for it; positive
};

/// What Next() found.
struct OptionFound {
    enum class Kind {
        Option,       ///< the option of Code, with Value when it takes one
        Unknown,      ///< Given is no option of the table (or written in a form it does not take)
        MissingValue, ///< Given is an option whose value is missing
        End,          ///< every argument has been read
    };
    Kind What = Kind::End;
    int Code = 0;      ///< for Option
    std::string Given; ///< the argument as written, for every kind but End
    std::string Value; ///< for an option that takes one
};

/// Reads a program's arguments through getopt_long (getopt_long_only where options are written
/// with one dash too). Our rules on top of it: the first argument that is no option ends the
/// reading as Unknown (neither program takes operands, and "--" is no exception), an option's
/// name must be written whole (getopt_long takes any unambiguous abbreviation, which a script
/// would keep using after a new option makes it mean something else), and a value only in the
/// forms the table allows. getopt_long keeps its state in globals, so only one reader may be
/// in use at a time (each program has one thread and reads once).
class OptionReader {
public:
    OptionReader(const std::vector<std::string>& arguments, std::span<const KnownOption> options);
    OptionReader(const OptionReader&) = delete;
    OptionReader& operator=(const OptionReader&) = delete;

    /// The next option, left to right; End after the last, and again after that.
    OptionFound Next();

private:
    OptionFound Checked(int code, int at);
    const KnownOption& LongOption(int code) const;
    /// Whether `given` names `option` by its whole name, with its dashes, and (withValue) its
    /// value in a form the option allows.
    static bool WrittenWhole(std::string_view given, const KnownOption& option, bool withValue);

    std::span<const KnownOption> known;
    bool singleDash = false;
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::string shortOptions;
    std::vector<::option> longOptions;
    bool ended = false;
};

/// The argument as it may be shown on a terminal: control characters become '?'.
std::string PrintableArgument(std::string_view argument);

/// Replaces the first `mark` in `text` with `value` (a usage text's placeholders).
void ReplaceMark(std::string& text, std::string_view mark, std::string_view value);

/// Writes `text` to `stream` and flushes it at once: the help, the version or a refusal must be
/// out before the program ends or goes on to open anything.
void Print(std::FILE* stream, std::string_view text);

} // namespace platform
