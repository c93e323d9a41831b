/*
 * Converts in a single iconv call, closing the descriptor before the result is checked so that a
 * failure does not leak it.
 */
#include "win1251_text.h"

#include <iconv.h>

#include <stdexcept>

namespace testsupport {

std::string ToWin1251(std::string_view utf8) {
    // glibc's iconv knows the code page; tests only need this direction.
    iconv_t cd = iconv_open("CP1251", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv cannot convert to CP1251");
    // CP1251 uses one byte per character and UTF-8 at least one, so this size always suffices: "Я"
    // takes 2 bytes in, 1 out.
    std::string in(utf8), out(utf8.size(), '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    std::size_t inLeft = in.size(), outLeft = out.size();
    const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("not convertible to CP1251: " + in);
    out.resize(out.size() - outLeft);
    return out;
}

} // namespace testsupport
