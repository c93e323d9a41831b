#include "ibx/client.h"

#include "ibx/errors.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace ibx {
namespace {

std::mutex loadMutex;
std::atomic<unsigned long> preparedCount{0};

/// The table, once loaded. The library itself is never closed: it stays loaded until exit.
/// The pointer is made on the first Client() call, which comes before any database object
/// is complete, so static destruction frees it only after every such object is gone.
std::unique_ptr<const ClientApi>& Loaded() {
    static std::unique_ptr<const ClientApi> loaded;
    return loaded;
}

std::unique_ptr<const ClientApi> Load() {
    const std::string name = ClientLibraryName();
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr)
        throw EIBClientError("InterBase library " + name +
                                 " not found in the path. Please install InterBase to use this "
                                 "functionality",
                             EIBClientError::Refusal::ClientLibraryNotLoaded);
    auto api = std::make_unique<ClientApi>();
#define IBX_RESOLVE_ENTRY(entry)                                                                   \
    dlerror();                                                                                     \
    api->entry = reinterpret_cast<decltype(api->entry)>(dlsym(library, #entry));                   \
    if (api->entry == nullptr) {                                                                   \
        const char* why = dlerror();                                                               \
        throw EOSError(why != nullptr ? why : name + ": undefined symbol: " #entry);               \
    }
    IBX_CLIENT_ENTRY_POINTS(IBX_RESOLVE_ENTRY)
#undef IBX_RESOLVE_ENTRY
    return api;
}

} // namespace

std::string ClientLibraryName() {
    const char* chosen = std::getenv(kClientLibraryVariable);
    return chosen != nullptr && *chosen != '\0' ? chosen : kDefaultClientLibrary;
}

const ClientApi& Client() {
    auto& loaded = Loaded();
    std::lock_guard lock(loadMutex);
    if (loaded == nullptr)
        loaded = Load();
    return *loaded;
}

unsigned long PreparedStatementCount() noexcept {
    return preparedCount.load();
}
void CountPreparedStatement() noexcept {
    ++preparedCount;
}

std::string StatusText(const ISC_STATUS* status) {
    std::string text;
    const ISC_STATUS* cursor = status;
    char buffer[1024];
    while (Client().fb_interpret(buffer, sizeof buffer, &cursor) > 0) {
        if (!text.empty())
            text += '\n';
        text += buffer;
    }
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

void RaiseStatus(const ISC_STATUS* status) {
    const long sqlCode = Client().isc_sqlcode(status);
    const long ibCode = status[1];
    std::string text = StatusText(status);
    std::vector<long> codes;
    for (const ISC_STATUS* item = status; *item != isc_arg_end;) {
        const ISC_STATUS kind = *item++;
        if (kind == isc_arg_gds)
            codes.push_back(static_cast<long>(*item));
        // Every argument but a counted string is one word; that one is a length and a pointer.
        item += kind == isc_arg_cstring ? 2 : 1;
    }
    if (sqlCode == -551)
        throw EIBInterBaseRoleError(text, sqlCode, ibCode, std::move(codes));
    throw EIBInterBaseError(text, sqlCode, ibCode, std::move(codes));
}

} // namespace ibx
