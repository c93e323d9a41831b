// labtransfer_docgen --source DIR --output DIR
//
// Writes the files that repeat the programs' tables, each from the tables themselves, under
// the output folder at its path in the source tree. The
// manual pages are read from the source folder and only their generated sections change. A
// file that would not change is left as it is. The build writes them into its own folder and
// installs those; "cmake --build build --target docs" writes them into the source tree, and
// the test of the generated files compares the tree with a fresh copy.

#include "docgen/documents.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Writes `text` to `file` unless it holds just that already, so that a build depending on it
/// is not redone for nothing.
void WriteFile(const fs::path& file, const std::string& text) {
    std::error_code error;
    if (fs::exists(file, error) && ReadFile(file) == text)
        return;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
}

/// One file written: its path in the source tree, and how its text is made: a manual page
/// from the page in the tree, whose generated sections it writes anew, any other from the
/// tables alone.
struct Document {
    const char* Path;
    std::string (*FromPage)(std::string_view page) = nullptr;
    std::string (*FromTables)() = nullptr;
};

const Document kDocuments[] = {
    {.Path = "packaging/man/DailyTransfer.1.scd", .FromPage = DailyManualPage},
    {.Path = "packaging/man/RangeTransfer.1.scd", .FromPage = RangeManualPage},
    {.Path = "packaging/completion/DailyTransfer", .FromTables = DailyCompletion},
    {.Path = "packaging/completion/RangeTransfer", .FromTables = RangeCompletion},
    {.Path = "packaging/Reg.INI", .FromTables = ShippedSettingsFile},
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() != 4 || arguments[0] != "--source" || arguments[2] != "--output") {
        std::fputs("usage: labtransfer_docgen --source DIR --output DIR\n", stderr);
        return 64;
    }
    const fs::path source(arguments[1]), output(arguments[3]);
    for (const Document& document : kDocuments) {
        try {
            const std::string text = document.FromPage != nullptr
                                         ? document.FromPage(ReadFile(source / document.Path))
                                         : document.FromTables();
            WriteFile(output / document.Path, text);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "labtransfer_docgen: %s: %s\n", document.Path, error.what());
            return 1;
        }
    }
    return 0;
}
