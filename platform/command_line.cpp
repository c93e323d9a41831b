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
                           std::span<const OptionSpec> options)
    : specs(options) {
    singleDash = std::any_of(specs.begin(), specs.end(),
                             [](const OptionSpec& spec) { return spec.SingleDash; });
    storage.reserve(arguments.size() + 1);
    storage.emplace_back("program");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    for (std::string& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // "+": stop at the first argument that is no option instead of moving it to the end;
    // ":": report a missing value as ':' rather than '?'.
    shortOptions = "+:";
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const OptionSpec& spec = specs[i];
        if (spec.Short != 0) {
            shortOptions += spec.Short;
            if (TakesValue(spec.Value))
                shortOptions += ':';
        }
        longOptions.push_back({spec.Name, TakesValue(spec.Value) ? required_argument : no_argument,
                               nullptr, kFirstLongCode + static_cast<int>(i)});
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
            optopt >= kFirstLongCode && !WrittenWhole(found.Given, LongSpec(optopt), false);
        found.What = abbreviated ? OptionFound::Kind::Unknown : OptionFound::Kind::MissingValue;
        return found;
    }
    const OptionSpec* spec = nullptr;
    if (code >= kFirstLongCode) {
        spec = &LongSpec(code);
        if (!WrittenWhole(found.Given, *spec, true)) {
            found.What = OptionFound::Kind::Unknown;
            return found;
        }
    } else {
        for (const OptionSpec& each : specs)
            if (each.Short == code)
                spec = &each;
    }
    found.What = OptionFound::Kind::Option;
    found.Code = spec->Code;
    if (TakesValue(spec->Value) && optarg != nullptr)
        found.Value = optarg;
    return found;
}

const OptionSpec& OptionReader::LongSpec(int code) const {
    return specs[static_cast<std::size_t>(code - kFirstLongCode)];
}

bool OptionReader::WrittenWhole(std::string_view given, const OptionSpec& spec, bool withValue) {
    const bool twoDashes = given.starts_with("--");
    given.remove_prefix(twoDashes ? 2 : 1);
    const std::size_t equals = given.find('=');
    const bool valueAfterEquals = equals != std::string_view::npos;
    if (given.substr(0, equals) != spec.Name || (!twoDashes && !spec.SingleDash))
        return false;
    if (!withValue)
        return true;
    return !(valueAfterEquals && spec.Value == OptionValue::Next) &&
           !(!valueAfterEquals && spec.Value == OptionValue::Equals);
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
