// Started by the platform tests as a separate program. Modes:
//   paths      prints ExecutablePath, ExecutableDirectory and ExecutableFileName, one a line
//   unhandled  prints the offset of the raising function, then lets an error reach main's
//              outermost handler, which reports it and exits with status 1
//   library    the same for an error raised inside libstdc++ (nothing printed first)

#include "platform/error_report_box.h"
#include "platform/exe_path.h"

#include <dlfcn.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <vector>

class EHelperError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace {

[[gnu::noinline]] void RaiseHelperError() {
    // "Ошибка сервера" as the server sends it.
    throw EHelperError("\xCE\xF8\xE8\xE1\xEA\xE0 \xF1\xE5\xF0\xE2\xE5\xF0\xE0");
}

[[gnu::noinline]] int ReadPastEnd(const std::vector<int>& values) {
    return values.at(values.size());
}

void PrintOffsetOf(void (*function)()) {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(function), &info);
    const auto offset = reinterpret_cast<std::uintptr_t>(reinterpret_cast<void*>(function)) -
                        reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    std::printf("%" PRIxPTR "\n", offset);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "paths") {
            std::printf("%s\n%s\n%s\n", platform::ExecutablePath().c_str(),
                        platform::ExecutableDirectory().c_str(),
                        platform::ExecutableFileName().c_str());
            return 0;
        }
        if (mode == "unhandled") {
            PrintOffsetOf(&RaiseHelperError);
            RaiseHelperError();
        }
        if (mode == "library")
            return ReadPastEnd({1, 2, 3});
        return 2;
    } catch (const std::exception& e) {
        platform::ShowUnhandledError(e);
        return 1;
    }
}
