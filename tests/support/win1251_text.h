#pragma once
// Test text as the database delivers it: UTF-8 written in a test, turned into the WIN1251
// bytes a WIN1251 connection carries. Converted by iconv, independently of the platform
// layer's own decoder that some of these tests check.

#include <string>
#include <string_view>

namespace testsupport {

/// UTF-8 text as the WIN1251 bytes the server delivers over a WIN1251 connection; throws
/// std::runtime_error for a character the code page does not have.
std::string ToWin1251(std::string_view utf8);

} // namespace testsupport

// The suites call it unqualified, as one of their own helpers.
using testsupport::ToWin1251;
