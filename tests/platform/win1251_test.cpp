/*
 * Checks the conversion of Windows-1251 text to UTF-8 in three ways: the upper half of the code
 * page against iconv, chosen letters against fixed UTF-8 bytes, and the ASCII half against itself.
 * A last test covers TextToUtf8, which has to tell text that is already UTF-8 from text that still
 * needs decoding.
 */
#include "platform/win1251.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdio>
#include <string>

namespace {

using platform::Win1251ToUtf8;

// glibc's converter serves as an independent reference for every assigned byte.
std::string ReferenceUtf8(unsigned char byte) {
    iconv_t converter = iconv_open("UTF-8", "CP1251");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return "(no reference converter)";
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    const auto converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    // iconv reports a byte it cannot convert with -1; the marker text returned here then shows up
    // in the failed comparison.
    if (converted == static_cast<std::size_t>(-1))
        return "(unassigned)";
    // iconv has moved outPtr past the last byte written, so the result has the character's true
    // length, such as three bytes for the euro sign.
    return std::string(out, outPtr);
}

TEST(Win1251ToUtf8, UpperHalfMatchesReference) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        // 0x98 has no character in the code page, so there is no reference for it; KnownLetters
        // expects U+FFFD instead.
        if (b == 0x98)
            continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", b);
        EXPECT_EQ(Win1251ToUtf8(std::string(1, static_cast<char>(b))),
                  ReferenceUtf8(static_cast<unsigned char>(b)))
            << hex;
    }
}

struct KnownLetter {
    const char* name;
    std::string win1251;
    std::string utf8;
};

TEST(Win1251ToUtf8, KnownLetters) {
    const KnownLetter cases[] = {
        {"unassigned 0x98 is the replacement character", "\x98", "\xEF\xBF\xBD"},
        {"Yo capital", "\xA8", "\xD0\x81"},
        {"yo small", "\xB8", "\xD1\x91"},
        {"numero sign", "\xB9", "\xE2\x84\x96"},
        {"A capital", "\xC0", "\xD0\x90"},
        {"ya small", "\xFF", "\xD1\x8F"},
        {"euro sign", "\x88", "\xE2\x82\xAC"},
        {"no-break space", "\xA0", "\xC2\xA0"},
        {"word", "\xCE\xF8\xE8\xE1\xEA\xE0", "\xD0\x9E\xD1\x88\xD0\xB8\xD0\xB1\xD0\xBA\xD0\xB0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win1251ToUtf8(c.win1251), c.utf8) << c.name;
}

TEST(Win1251ToUtf8, LowerHalfPassesUnchanged) {
    // Appending byte by byte keeps the zero byte, at which a string literal converted to
    // std::string would end.
    std::string lower;
    for (int b = 0; b < 0x80; ++b)
        lower += static_cast<char>(b);
    EXPECT_EQ(Win1251ToUtf8(lower), lower);
    EXPECT_EQ(Win1251ToUtf8("Exception E in module m at 00000000.\r\n\xC0.\r\n"),
              "Exception E in module m at 00000000.\r\n\xD0\x90.\r\n");
}

} // namespace

// Messages may carry a database name we passed to the server as UTF-8 beside the server's own
// WIN1251 text: valid UTF-8 must not be decoded a second time.
TEST(TextToUtf8, KeepsUtf8AndDecodesWin1251) {
    const struct {
        const char* what;
        std::string input;
        std::string expected;
    } cases[] = {
        {"ASCII", "I/O error during \"open\" of /var/lib/x.fdb",
         "I/O error during \"open\" of /var/lib/x.fdb"},
        {"a UTF-8 path", "Error while trying to open file /data/Больница/p.fdb",
         "Error while trying to open file /data/Больница/p.fdb"},
        {"WIN1251 text", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"WIN1251 with ASCII", "name \xC3\xE5\xEC\xEE\xE3\xEB\xEE\xE1\xE8\xED", "name Гемоглобин"},
        {"a cut UTF-8 sequence", "\xD0", "Р"},
    };
    // A lone 0xD0 opens a two-byte UTF-8 sequence without finishing it, so it is expected as the
    // WIN1251 letter Р.
    for (const auto& c : cases)
        EXPECT_EQ(platform::TextToUtf8(c.input), c.expected) << c.what;
}
