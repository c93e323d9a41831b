// The report has to name the code that raised an error, but by the time the error reaches
// the outermost handler the stack has been unwound. So every throw is noted as it happens:
// this definition of the C++ runtime's throw entry point takes precedence over the one in
// libstdc++ (the library's consumers export it from the executable, see CMakeLists.txt, so
// throws inside libstdc++ come here too), records who called it and hands over to the next
// definition, which is libstdc++'s or, under AddressSanitizer, the sanitizer's interceptor.
// A rethrow does not pass through here, so it keeps the site of the original throw.
//
// This file must not include <cxxabi.h>: it declares the function with a std::type_info*
// parameter, while the compiler's own implicit declaration, which a definition has to match,
// uses void*.

#include "platform/throw_hook.h"

#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstdlib>

namespace {

struct ThrowRecord {
    const void* object = nullptr;
    const void* returnAddress = nullptr;
};

// Long enough for the errors a handler can still be looking at while new ones are thrown and
// caught inside it; the program has one thread, so a thread-local ring needs no lock.
constexpr std::size_t ringSize = 32;
thread_local std::array<ThrowRecord, ringSize> throwRing{};
thread_local std::size_t throwCount = 0;

using CxaThrow = void (*)(void*, void*, void (*)(void*));

} // namespace

// Every throw of the process passes here first, ours and libstdc++'s: a replacement, never called.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*)) {
    throwRing[throwCount % ringSize] = {object, __builtin_return_address(0)};
    ++throwCount;
    static const auto nextThrow = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    if (nextThrow == nullptr)
        std::abort(); // only with a statically linked C++ runtime, which the project never uses
    nextThrow(object, type, destructor);
    std::abort();
}

namespace platform::detail {

const void* RaisingCodeOf(const void* completeObject) {
    const auto kept = throwCount < ringSize ? throwCount : ringSize;
    for (std::size_t age = 1; age <= kept; ++age) {
        const auto& record = throwRing[(throwCount - age) % ringSize];
        if (record.object == completeObject)
            return record.returnAddress;
    }
    return nullptr;
}

} // namespace platform::detail
