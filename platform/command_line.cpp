#include "platform/command_line.h"

#include <algorithm>

namespace platform {
namespace {

// Codes getopt_long returns for the table's options are the table's indexes plus this, so
// that none meets '?', ':' or a short option's letter.
constexpr int kFirstLongCode = 0x100;

bool TakesValue(OptionValue value) {
    return value != OptionValue::None;
}

} // namespace

OptionReader::OptionReader(const std::vector<std::string>& arguments,
                           std::span<const KnownOption> options)
    : known(options) {
    singleDash = std::any_of(known.begin(), known.end(),
                             [](const KnownOption& option) { return option.SingleDash; });
    storage.reserve(arguments.size() + 1);
    storage.emplace_back("program");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // "+": stop at the first argument that is no option instead of moving it to the end;
    // ":": report a missing value as ':' rather than '?'.
    shortOptions = "+:";
    for (std::size_t i = 0; i < known.size(); ++i) {
        const KnownOption& option = known[i];
        if (option.Short != 0) {
            shortOptions += option.Short;
            if (TakesValue(option.Value))
                shortOptions += ':';
        }
        longOptions.push_back({option.Name,
                               TakesValue(option.Value) ? required_argument : no_argument, nullptr,
                               kFirstLongCode + static_cast<int>(i)});
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});
    // 0 rather than 1: glibc then starts afresh, forgetting a half-read cluster of a reading
    // before this one.
    optind = 0;
    opterr = 0;
}

OptionFound OptionReader::Next() {
    if (ended)
        return {};
    const int at = optind == 0 ? 1 : optind;
    const int argc = static_cast<int>(storage.size());
    const int code =
        singleDash
            ? getopt_long_only(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr)
            : getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
    OptionFound found = Checked(code, at);
    ended = found.What != OptionFound::Kind::Option;
    return found;
}

OptionFound OptionReader::Checked(int code, int at) {
    const int argc = static_cast<int>(storage.size());
    OptionFound found;
    if (code == -1) {
        // getopt_long passes over "--" as the end of the options; a program without operands
        // has no use for it.
        if (at < argc && storage[at] == "--")
            found = {OptionFound::Kind::Unknown, 0, storage[at], {}};
        else if (optind < argc)
            found = {OptionFound::Kind::Unknown, 0, storage[optind], {}};
        return found;
    }
    found.Given = at < argc ? storage[at] : std::string{};
    if (code == '?') {
        found.What = OptionFound::Kind::Unknown;
        return found;
    }
    if (code == ':') {
        // optopt names the option that lacks its value; a long one must still be written whole.
        const bool abbreviated =
            optopt >= kFirstLongCode && !WrittenWhole(found.Given, LongOption(optopt), false);
        found.What = abbreviated ? OptionFound::Kind::Unknown : OptionFound::Kind::MissingValue;
        return found;
    }
    const KnownOption* option = nullptr;
    if (code >= kFirstLongCode) {
        option = &LongOption(code);
        if (!WrittenWhole(found.Given, *option, true)) {
            found.What = OptionFound::Kind::Unknown;
            return found;
        }
    } else {
        for (const KnownOption& each : known)
            if (each.Short == code)
                option = &each;
    }
    found.What = OptionFound::Kind::Option;
    found.Code = option->Code;
    if (TakesValue(option->Value) && optarg != nullptr)
        found.Value = optarg;
    return found;
}

const KnownOption& OptionReader::LongOption(int code) const {
    return known[static_cast<std::size_t>(code - kFirstLongCode)];
}

bool OptionReader::WrittenWhole(std::string_view given, const KnownOption& option, bool withValue) {
    const bool twoDashes = given.starts_with("--");
    given.remove_prefix(twoDashes ? 2 : 1);
    const std::size_t equals = given.find('=');
    const bool valueAfterEquals = equals != std::string_view::npos;
    if (given.substr(0, equals) != option.Name || (!twoDashes && !option.SingleDash))
        return false;
    if (!withValue)
        return true;
    return !(valueAfterEquals && option.Value == OptionValue::Next) &&
           !(!valueAfterEquals && option.Value == OptionValue::Equals);
}

std::string PrintableArgument(std::string_view argument) {
    std::string shown(argument);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

void ReplaceMark(std::string& text, std::string_view mark, std::string_view value) {
    text.replace(text.find(mark), mark.size(), value);
}

void Print(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace platform
