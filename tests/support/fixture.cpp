#include "fixture.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef LABTRANSFER_SQL_DIR
#error "LABTRANSFER_SQL_DIR must name the repository's sql/ folder"
#endif

namespace testsupport {

namespace {

// isql reads statement text from a file; a string literal in that text doubles its
// quotes.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'')
            quoted += '\'';
    }
    return quoted + "'";
}

// Runs an isql script over a UTF8 connection. -b stops at the first failing statement
// and makes the exit status say so; warnings (stderr without a failed statement) are
// not failures.
std::string RunIsql(const std::string& databasePath, const std::string& script,
                    const IsqlLogin& login) {
    TempDir dir;
    const std::string scriptPath = dir.File("script.sql");
    WriteFile(scriptPath, script);

    std::vector<std::string> argv = {"isql-fb", "-b", "-q", "-ch", "UTF8"};
    if (!login.role.empty()) {
        argv.push_back("-r");
        argv.push_back(login.role);
    }
    argv.push_back("-i");
    argv.push_back(scriptPath);
    if (!databasePath.empty())
        argv.push_back(databasePath);

    // The password travels in the child's environment only, never on a command line
    // that ps would show.
    std::vector<std::pair<std::string, std::string>> setEnv = {{"ISC_USER", login.user}};
    std::vector<std::string> unsetEnv;
    if (login.password.empty())
        unsetEnv.push_back("ISC_PASSWORD");
    else
        setEnv.emplace_back("ISC_PASSWORD", login.password);

    ProcessResult r = RunProcess(argv, setEnv, unsetEnv, 120s);
    if (r.timedOut || r.exitStatus != 0 || r.err.find("Statement failed") != std::string::npos) {
        std::ostringstream message;
        message << "isql on '" << databasePath << "' "
                << (r.timedOut ? "timed out"
                               : "failed with exit status " + std::to_string(r.exitStatus))
                << ":\n"
                << r.err << r.out << "\n--- script ---\n"
                << script;
        throw std::runtime_error(message.str());
    }
    return r.out;
}

// Each value comes back as "-" for NULL or "+<length>:<value>|", the length counted
// in characters by the server. isql's list mode pads CHAR values and lets line breaks
// through, so only a length taken before the value reaches isql says where it ends.
std::string EncodedColumn(int index) {
    const std::string c = "C" + std::to_string(index);
    return "CASE WHEN " + c + " IS NULL THEN '-' ELSE '+' || CHAR_LENGTH(" + c + ") || ':' || " +
           c + " || '|' END AS F" + std::to_string(index);
}

int OutputColumnCount(const std::string& databasePath, const std::string& select,
                      const IsqlLogin& login) {
    const std::string out =
        RunIsql(databasePath, "SET SQLDA_DISPLAY ON;\nSET PLANONLY ON;\n" + select + ";\n", login);
    const std::string marker = "OUTPUT message field count: ";
    const auto at = out.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error("QueryRows: isql did not describe the statement:\n" + out);
    const int count = std::atoi(out.c_str() + at + marker.size());
    if (count <= 0)
        throw std::runtime_error("QueryRows: the statement returns no columns: " + select);
    return count;
}

class ListParser {
public:
    ListParser(const std::string& text, int columns) : text(text), columns(columns) {}

    std::vector<Row> Rows() {
        std::vector<Row> rows;
        for (;;) {
            SkipBlanks(true);
            if (pos >= text.size())
                return rows;
            Row row;
            for (int i = 1; i <= columns; ++i) {
                SkipBlanks(true);
                Expect("F" + std::to_string(i));
                SkipBlanks(false);
                row.push_back(Value());
            }
            rows.push_back(std::move(row));
        }
    }

private:
    void SkipBlanks(bool lineBreaks) {
        while (pos < text.size() &&
               (text[pos] == ' ' || (lineBreaks && (text[pos] == '\n' || text[pos] == '\r'))))
            ++pos;
    }

    void Expect(const std::string& word) {
        if (text.compare(pos, word.size(), word) != 0)
            Fail("expected " + word);
        pos += word.size();
    }

    std::optional<std::string> Value() {
        if (pos < text.size() && text[pos] == '-') {
            ++pos;
            return std::nullopt;
        }
        Expect("+");
        size_t length = 0;
        const size_t digitsAt = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            length = length * 10 + static_cast<size_t>(text[pos++] - '0');
        if (pos == digitsAt)
            Fail("expected a length");
        Expect(":");
        const size_t start = pos;
        for (size_t n = 0; n < length; ++n)
            pos += Utf8SequenceLength(static_cast<unsigned char>(Peek()));
        if (pos > text.size())
            Fail("value runs past the end");
        std::string value = text.substr(start, pos - start);
        Expect("|");
        return value;
    }

    char Peek() const {
        if (pos >= text.size())
            Fail("value runs past the end");
        return text[pos];
    }

    static size_t Utf8SequenceLength(unsigned char lead) {
        if (lead < 0x80)
            return 1;
        if ((lead & 0xE0) == 0xC0)
            return 2;
        if ((lead & 0xF0) == 0xE0)
            return 3;
        return 4;
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("QueryRows: cannot read isql's output at byte " +
                                 std::to_string(pos) + " (" + what + "):\n" + text);
    }

    const std::string& text;
    const int columns;
    size_t pos = 0;
};

} // namespace

void CreateDatabase(const std::string& path, const std::string& schemaFile, int dialect) {
    RunIsql({},
            "SET SQL DIALECT " + std::to_string(dialect) + ";\nCREATE DATABASE " + Quoted(path) +
                " DEFAULT CHARACTER SET WIN1251;\n",
            {});
    // A test database need not survive a power cut; without forced writes every commit
    // (each DDL statement of the schema among them) skips its fsync, which is most of
    // the time a fixture takes.
    ProcessResult r = RunProcess({"gfix", "-write", "async", path}, {{"ISC_USER", "SYSDBA"}},
                                 {"ISC_PASSWORD"}, 120s);
    if (r.timedOut || r.exitStatus != 0)
        throw std::runtime_error("gfix on '" + path + "' failed:\n" + r.err + r.out);
    RunIsql(path, "INPUT " + Quoted(schemaFile) + ";\nCOMMIT;\n", {});
}

void ExecuteSql(const std::string& databasePath, const std::string& sql, const IsqlLogin& login) {
    RunIsql(databasePath, sql + "\nCOMMIT;\n", login);
}

std::vector<Row> QueryRows(const std::string& databasePath, const std::string& select,
                           const IsqlLogin& login) {
    std::string inner = select;
    while (!inner.empty() &&
           (inner.back() == ';' || std::isspace(static_cast<unsigned char>(inner.back()))))
        inner.pop_back();

    const int columns = OutputColumnCount(databasePath, inner, login);
    std::string outer = "SET LIST ON;\nSELECT ";
    std::string names;
    for (int i = 1; i <= columns; ++i) {
        outer += (i > 1 ? ",\n  " : "") + EncodedColumn(i);
        names += (i > 1 ? ", C" : "C") + std::to_string(i);
    }
    outer += "\nFROM (\n" + inner + "\n) AS Q_ (" + names + ");\n";

    const std::string out = RunIsql(databasePath, outer, login);
    return ListParser(out, columns).Rows();
}

std::string SqlDir() {
    return LABTRANSFER_SQL_DIR;
}

} // namespace testsupport
