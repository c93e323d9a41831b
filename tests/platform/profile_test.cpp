/*
 * Checks that values are read from an INI file by the rules of the Windows profile call, and that
 * a file unfit to be read counts as missing, with a reason given. Most rules are rows of a table;
 * each row's content is written to a fresh temporary directory and read back with the row's
 * section, key, default and buffer size. A second table creates FIFOs, link loops and the like and
 * reads them under an alarm. The single tests cover what a row cannot express, such as the file
 * staying unchanged, the list of key names, the size cap and permissions.
 */
#include "platform/profile.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

using platform::GetPrivateProfileString;
using platform_test::TempDir;

struct ProfileCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::string content;
    std::string section;
    std::string key;
    std::string expected;
    std::string defaultValue = "";
    // Counts the terminating null as the Windows call does, so at most one byte less is returned:
    // 2048 keeps 2047 bytes, and 4 cuts "abcdef" to "abc". Zero gives an empty result.
    std::size_t bufferSize = 2048;
};

// Gives the 64 bytes 0xC0 to 0xFF, which in Windows-1251 are the letters А to я in both cases, so
// a byte altered or case-folded on the way shows up.
std::string AllUpperCyrillicBytes() {
    std::string bytes;
    // The counter is an int so that the loop can end: an unsigned char would wrap from 0xFF to 0
    // and never pass the limit.
    for (int b = 0xC0; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// The rows also fix the order of the steps: outer blanks are trimmed, then one matching pair of
// quotes is removed, then the value is cut to the buffer. Blanks within the quotes therefore
// survive. Only the first matching section is searched, even when the key stands in a later
// section of the same name, and within it the first matching key wins. The default is for a
// missing key; a key with an empty value gives the empty value.
const ProfileCase profileCases[] = {
    {"SectionCaseIgnored", "[OPTIONS]\nDBPath=a\n", "options", "DBPath", "a"},
    {"KeyCaseIgnored", "[options]\ndbpath=a\n", "Options", "DBPATH", "a"},
    {"BlanksAroundSectionName", "[ options ]\nDBPath=a\n", "options", "DBPath", "a"},
    {"IndentedLines", "  [options]\n\tDBPath=a\n", "options", "DBPath", "a"},
    {"BlanksAroundKeyAndValue", "[options]\n  DBPath \t=  a b \t\n", "options", "DBPath", "a b"},
    {"TextAfterFirstEquals", "[options]\nDBPath=a=b==\n", "options", "DBPath", "a=b=="},
    {"DoubleQuotesRemoved", "[options]\nDBPath=\"a b\"\n", "options", "DBPath", "a b"},
    {"SingleQuotesRemoved", "[options]\nDBPath='a b'\n", "options", "DBPath", "a b"},
    {"QuotesAfterBlanksRemovedInsideKept", "[options]\nDBPath=  \" a \"  \n", "options", "DBPath",
     " a "},
    {"OnlyOnePairOfQuotesRemoved", "[options]\nDBPath=\"\"a\"\"\n", "options", "DBPath", "\"a\""},
    {"UnmatchedQuotesKept", "[options]\nDBPath=\"a'\n", "options", "DBPath", "\"a'"},
    {"LoneQuoteKept", "[options]\nDBPath=\"\n", "options", "DBPath", "\""},
    {"QuoteOnOneSideKept", "[options]\nDBPath=\"a\n", "options", "DBPath", "\"a"},
    {"EmptyQuotesGiveEmpty", "[options]\nDBPath=\"\"\n", "options", "DBPath", ""},
    {"MissingSection", "[other]\nDBPath=a\n", "options", "DBPath", ""},
    {"MissingKey", "[options]\nDBPath_lab=a\n", "options", "DBPath", ""},
    {"KeyIsNotMatchedByPrefix", "[options]\nDBPath_lab=a\nDBPath=b\n", "options", "DBPath", "b"},
    {"EmptyValue", "[options]\nDBPath=\n", "options", "DBPath", ""},
    {"BlankValue", "[options]\nDBPath=  \t \n", "options", "DBPath", ""},
    {"EmptyFile", "", "options", "DBPath", ""},
    {"KeyOfAnotherSectionBefore", "[other]\nDBPath=x\n[options]\nDBPath_lab=y\n", "options",
     "DBPath", ""},
    {"KeyOfAnotherSectionAfter", "[options]\nDBPath_lab=y\n[other]\nDBPath=x\n", "options",
     "DBPath", ""},
    {"KeyBeforeAnySection", "DBPath=x\n[options]\n", "options", "DBPath", ""},
    {"FirstKeyWins", "[options]\nDBPath=first\ndbpath=second\n", "options", "DBPath", "first"},
    {"FirstSectionWins", "[options]\nA=1\n[OPTIONS]\nDBPath=x\n", "options", "DBPath", ""},
    {"SecondSectionUsedWhenFirstDiffers", "[optionsX]\nDBPath=x\n[options]\nDBPath=y\n", "options",
     "DBPath", "y"},
    {"CrLfLineEnds", "[options]\r\nDBPath=a\r\nDBPath_lab=b\r\n", "options", "DBPath", "a"},
    {"CrLfAfterQuotedValue", "[options]\r\nDBPath=\"a\"\r\n", "options", "DBPath", "a"},
    {"NoFinalLineEnd", "[options]\nDBPath=a", "options", "DBPath", "a"},
    {"CommentLineSkipped", "[options]\n;DBPath=x\nDBPath=y\n", "options", "DBPath", "y"},
    {"LineWithoutEqualsSkipped", "[options]\nDBPath\nDBPath=y\n", "options", "DBPath", "y"},
    {"HighBytesUnchanged", "[options]\nDBPath=" + AllUpperCyrillicBytes() + "\n", "options",
     "DBPath", AllUpperCyrillicBytes()},
    {"HighBytesNotCaseFolded", "[options]\n\xC0=1\n", "options", "\xE0", ""},
    {"LongValueCutTo2047", "[options]\nDBPath=" + std::string(3000, 'x') + "\n", "options",
     "DBPath", std::string(2047, 'x')},
    {"ValueOf2047Kept", "[options]\nDBPath=" + std::string(2047, 'y') + "\n", "options", "DBPath",
     std::string(2047, 'y')},
    {"CutAfterQuotesRemoved", "[options]\nDBPath=\"abcdef\"\n", "options", "DBPath", "abc", "", 4},
    {"ZeroBufferGivesNothing", "[options]\nDBPath=a\n", "options", "DBPath", "", "", 0},
    {"DefaultForMissingKey", "[options]\n", "options", "DBPath", "none", "none"},
    {"DefaultLosesTrailingBlanks", "[options]\n", "options", "DBPath", "none", "none  "},
    {"EmptyValueIsNotDefault", "[options]\nDBPath=\n", "options", "DBPath", "", "none"},
};

class ProfileReading : public testing::TestWithParam<ProfileCase> {};

TEST_P(ProfileReading, ReadsAsTheWindowsProfileApi) {
    const auto& c = GetParam();
    const TempDir dir;
    const auto file = dir.WriteFile("Reg.INI", c.content);
    EXPECT_EQ(
        GetPrivateProfileString(c.section, c.key, c.defaultValue, file.string(), c.bufferSize),
        c.expected);
}

// Names each test after its row, so a failure shows KeyCaseIgnored, for example, rather than an
// index.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileReading, testing::ValuesIn(profileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFile, MissingFileGivesDefaultAndIsNotCreated) {
    const TempDir dir;
    const auto file = dir.Path() / "Reg.INI";
    EXPECT_EQ(GetPrivateProfileString("options", "DBPath", "", file.string()), "");
    EXPECT_EQ(GetPrivateProfileString("options", "DBPath", "fallback", file.string()), "fallback");
    // Checked after both reads, so a file created by either would be noticed.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(ProfileFile, FileIsLeftUnchanged) {
    const TempDir dir;
    // CR LF ends, blanks around the equals sign, quotes and high bytes are all things that would
    // change if the file were tidied and written back.
    const std::string content = "[options]\r\nDBPath = \"C:\\db\\\xCF\xE0\xF6.gdb\" \r\n";
    const auto file = dir.WriteFile("Reg.INI", content);
    EXPECT_EQ(GetPrivateProfileString("options", "DBPath", "", file.string()),
              "C:\\db\\\xCF\xE0\xF6.gdb");
    EXPECT_EQ(platform_test::ReadBytes(file), content);
}

TEST(ProfileFile, KeyNamesAreThoseOfTheFirstMatchingSectionAsWritten) {
    const TempDir dir;
    // Holds the lines that could be mistaken for keys. The comment and the line without an equals
    // sign are left out, "=empty name" counts as a key with an empty name, and the repeated key is
    // listed again in its own spelling. "Later" is absent because it stands in the second matching
    // section.
    const auto file = dir.WriteFile("Reg.INI", "[other]\r\nA=1\r\n[ OPTIONS ]\r\n  DBPath = x\r\n"
                                               "; Comment=1\r\nno equals sign\r\n=empty name\r\n"
                                               "dbpath=twice\r\n[options]\r\nLater=1\r\n");
    const platform::ProfileFile read = platform::ReadProfileFile(file.string());
    EXPECT_EQ(platform::ProfileKeyNames(read, "options"),
              (std::vector<std::string>{"DBPath", "", "dbpath"}));
    EXPECT_EQ(platform::ProfileKeyNames(read, "missing"), std::vector<std::string>{});
    // A file that does not exist reads as a profile without sections, so it yields an empty list
    // like a missing section does.
    EXPECT_EQ(platform::ProfileKeyNames(platform::ReadProfileFile((dir.Path() / "none").string()),
                                        "options"),
              std::vector<std::string>{});
}

// Files that are no settings file: each reads as missing, at once and without filling the
// memory, and the reason names what it is. Without the checks the FIFO blocks the open for
// ever and the /dev/zero link reads until memory runs out; the alarm turns either into a
// loud failure of this test program instead of a hang.
struct HostileFileCase {
    const char* name;
    // Puts the unfit file at the given path; the row for a missing file leaves the path alone.
    std::function<void(const std::filesystem::path&)> make;
    std::string problem;
};

const HostileFileCase hostileFileCases[] = {
    {"Fifo", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
     "is a FIFO, not a regular file"},
    {"Directory", [](const auto& p) { std::filesystem::create_directory(p); },
     "is a directory, not a regular file"},
    {"LinkToDevZero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
     "is a device, not a regular file"},
    {"LinkLoop",
     [](const auto& p) {
         // Each link points at the other, so following either one never reaches a file. The second
         // name lies beside the first in the same temporary directory.
         std::filesystem::create_symlink(p.string() + ".other", p);
         std::filesystem::create_symlink(p, p.string() + ".other");
     },
     "is a loop of symbolic links"},
    {"DanglingLink",
     [](const auto& p) { std::filesystem::create_symlink(p.string() + ".gone", p); },
     "does not exist"},
    {"Missing", [](const auto&) {}, "does not exist"},
    {"OverTheCap",
     [](const auto& p) {
         std::string content = "[options]\nDBPath=a\n";
         // One byte over the cap. The file starts with a valid section and key and is filled up
         // with a comment, so its size is the only reason for the read to give the default.
         content.resize(platform::kProfileFileSizeCap + 1, ';');
         std::ofstream(p, std::ios::binary) << content;
     },
     "is larger than 1 MiB"},
};

class HostileProfileFile : public testing::TestWithParam<HostileFileCase> {};

// Both calls open the path on their own, so each must cope with the file by itself: the first
// falls back to the default, the second gives the reason.
TEST_P(HostileProfileFile, ReadsAsMissingAndSaysWhy) {
    const TempDir dir;
    const auto file = dir.Path() / "Reg.INI";
    GetParam().make(file);
    alarm(20);
    EXPECT_EQ(GetPrivateProfileString("options", "DBPath", "none", file.string()), "none");
    EXPECT_EQ(platform::ProfileFileProblem(file.string()), GetParam().problem);
    // Cancels the alarm, which would otherwise end the program during a later test. The checks
    // before it are EXPECT, since an ASSERT that failed would return with the alarm still pending.
    alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileProfileFile, testing::ValuesIn(hostileFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileFile, AFileAtTheCapIsReadWhole) {
    const TempDir dir;
    std::string content(platform::kProfileFileSizeCap, ';');
    const std::string tail = "\n[options]\nDBPath=last\n";
    // Overwrites the last 23 bytes in place, so the size stays exactly at the cap. The tail's
    // leading line feed ends the long comment; without it the section header would be part of that
    // comment. A read that stopped short would miss the value.
    content.replace(content.size() - tail.size(), tail.size(), tail);
    const auto file = dir.WriteFile("Reg.INI", content);
    // An empty text means that no problem was found.
    EXPECT_EQ(platform::ProfileFileProblem(file.string()), "");
    EXPECT_EQ(GetPrivateProfileString("options", "DBPath", "", file.string()), "last");
}

TEST(ProfileFile, AnUnreadableFileSaysSo) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const TempDir dir;
    const auto file = dir.WriteFile("Reg.INI", "[options]\nDBPath=a\n");
    // Taking all permissions from the file does not hinder its removal, which depends on those of
    // the directory.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    EXPECT_EQ(GetPrivateProfileString("options", "DBPath", "", file.string()), "");
    // The words after the colon are the system's own text for the failed open.
    EXPECT_EQ(platform::ProfileFileProblem(file.string()), "cannot be opened: Permission denied");
}

} // namespace
