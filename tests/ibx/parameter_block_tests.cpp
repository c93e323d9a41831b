// Connection and transaction parameter blocks, byte for byte, without a database.

#include "ibx/errors.h"
#include "ibx/param_names.h"
#include "ibx/parameter_block.h"

#include <gtest/gtest.h>

#include <ibase.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// Takes ints so that engine constants, lengths and characters can stand in one list. The bytes are
// added one at a time, which keeps the zeros that a C string would end at.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (const int b : bytes)
        text += static_cast<char>(b);
    return text;
}

// Gives back the message of the client error the action raises. An action that raises nothing
// yields a marker text, so a missing refusal shows as a plain mismatch; an exception of another
// type passes through and fails the test.
std::string ClientError(auto&& action) {
    try {
        action();
    } catch (const EIBClientError& error) {
        return error.what();
    }
    return "<nothing raised>";
}

// The file name item with length 0 comes from no line: the builder puts it right after the
// version. An empty password is still written, as an item of length 0, and item names match in any
// case.
TEST(ParameterBlock, ConnectionItemsInTheOrderOfTheLines) {
    // clang-format off
    const std::string expected =
        Bytes({isc_dpb_version1, isc_dpb_utf8_filename, 0, isc_dpb_lc_ctype, 7}) + "WIN1251" +
        Bytes({isc_dpb_user_name, 2}) + "ab" +
        Bytes({isc_dpb_password, 0}) +
        Bytes({isc_dpb_connect_timeout, 4, 0x2c, 0x01, 0, 0}); // 300, little-endian
    // clang-format on
    EXPECT_EQ(
        ibx::BuildDpb({"lc_ctype=WIN1251", "USER_NAME=ab", "Password=", "connect_timeout=300"}),
        expected);
}

// Lines without a value become a single byte with no length. The access mode follows the table it
// belongs to, so the order of the lines carries meaning: `protected` goes with the first table and
// `shared` with T.
TEST(ParameterBlock, TransactionItemsInTheOrderOfTheLines) {
    const std::string table = "SP_LAB_ISSLED";
    // clang-format off
    const std::string expected =
        Bytes({isc_tpb_version3, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_wait,
               isc_tpb_lock_timeout, 4, 70, 0, 0, 0,
               isc_tpb_lock_write, static_cast<int>(table.size())}) + table +
        Bytes({isc_tpb_protected, isc_tpb_lock_read, 1, 'T', isc_tpb_shared});
    // clang-format on
    EXPECT_EQ(ibx::BuildTpb({"read_committed", "REC_VERSION", "wait", "lock_timeout=70",
                             "lock_write=" + table, "protected", "lock_read=T", "shared"}),
              expected);
}

// The connection messages give the item's name alone, since the value may be a password. The
// transaction messages quote the whole line, as in "lock_timeout=0".
TEST(ParameterBlock, RefusalsNameTheItemNeverTheValue) {
    // One byte more than the 255 that a length of a single byte can express.
    const std::string secret(256, 's');
    const struct {
        std::vector<std::string> dpb;
        std::string message;
    } cases[] = {
        {{"password=" + secret},
         "The value of password is longer than 255 bytes, which a connection cannot carry"},
        {{"no_such_item=x"}, "DPB Constant (no_such_item) is unknown"},
        {{"connect_timeout=0"}, "DPB Constant (connect_timeout) is invalid"},
        {{"connect_timeout=ten"}, "DPB Constant (connect_timeout) is invalid"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClientError([&] { ibx::BuildDpb(c.dpb); }), c.message);
    EXPECT_EQ(ClientError([] { ibx::BuildTpb({"lock_timeout=0"}); }),
              "TPB Constant (lock_timeout=0) is invalid");
    EXPECT_EQ(ClientError([] { ibx::BuildTpb({"lock_write="}); }),
              "TPB Constant (lock_write=) is invalid");
    EXPECT_EQ(ClientError([] { ibx::BuildTpb({"dirty_read"}); }),
              "TPB Constant (dirty_read) is unknown");
}

TEST(ParameterBlock, NamesFoldByAsciiWhateverTheLocale) {
    // In a Turkish locale the C library folds "I" to a dotless small i and "i" to a dotted
    // capital, so a fold through tolower/toupper would miss "WRITE" and the parameter
    // ":id". Only a locale the machine has is tried.
    const char* turkish = std::setlocale(LC_ALL, "tr_TR.ISO-8859-9");
    if (turkish == nullptr)
        turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8");
    if (turkish == nullptr)
        GTEST_SKIP() << "no Turkish locale installed";
    // Both results are taken while the Turkish locale is set, and compared only after it is put
    // back. A failed setlocale changes nothing, so the skip above has no locale to restore.
    const std::string tpb = ibx::BuildTpb({"WRITE", "READ_COMMITTED"});
    const std::vector<std::string> names = ibx::ReplaceNamedParams("where a = :id").names;
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(names, std::vector<std::string>{"ID"});
    EXPECT_EQ(tpb, Bytes({isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed}));
}

} // namespace
