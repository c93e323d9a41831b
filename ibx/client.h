#pragma once
// The one place that knows the Firebird C API's entry points. The client library is
// loaded by name at run time (never linked), once, and stays loaded until the process
// ends, so that forced ends and closes during destruction can still reach it.

#include <ibase.h>

#include <string>
#include <string_view>

namespace ibx {

/// The environment variable that may name another client library file.
inline constexpr const char* kClientLibraryVariable = "LABTRANSFER_FBCLIENT";
/// The client library's name when the variable is not set.
inline constexpr const char* kDefaultClientLibrary = "libfbclient.so.2";

#define IBX_CLIENT_ENTRY_POINTS(X)                                                                 \
    X(isc_attach_database)                                                                         \
    X(isc_detach_database)                                                                         \
    X(isc_database_info)                                                                           \
    X(isc_start_multiple)                                                                          \
    X(isc_commit_transaction)                                                                      \
    X(isc_commit_retaining)                                                                        \
    X(isc_rollback_transaction)                                                                    \
    X(isc_dsql_allocate_statement)                                                                 \
    X(isc_dsql_prepare)                                                                            \
    X(isc_dsql_describe)                                                                           \
    X(isc_dsql_describe_bind)                                                                      \
    X(isc_dsql_sql_info)                                                                           \
    X(isc_dsql_execute)                                                                            \
    X(isc_dsql_execute2)                                                                           \
    X(isc_dsql_execute_immediate)                                                                  \
    X(isc_dsql_fetch)                                                                              \
    X(isc_dsql_free_statement)                                                                     \
    X(isc_sqlcode)                                                                                 \
    X(fb_cancel_operation)                                                                         \
    X(fb_interpret)

/// Function pointers for every entry point the layer uses, typed from ibase.h.
struct ClientApi {
#define IBX_DECLARE_ENTRY(name) decltype(&::name) name = nullptr;
    IBX_CLIENT_ENTRY_POINTS(IBX_DECLARE_ENTRY)
#undef IBX_DECLARE_ENTRY
};

/// The loaded client library, loading it on first use. Raises EIBClientError when the
/// library cannot be loaded (a later call tries again) and EOSError when it lacks an
/// entry point.
const ClientApi& Client();

/// The file name that Client() loads: the variable's value, or the default name.
std::string ClientLibraryName();

/// Statements prepared through this process so far (for the benchmark and its targets).
unsigned long PreparedStatementCount() noexcept;
void CountPreparedStatement() noexcept;

/// Raises the layer's error for a failed call: EIBInterBaseRoleError for SQLCODE -551,
/// else EIBInterBaseError; the text is the client library's, one entry a line, with a
/// final full stop removed.
[[noreturn]] void RaiseStatus(const ISC_STATUS* status);

/// Whether the call that filled this status vector failed: the one way the layer asks.
constexpr bool Failed(const ISC_STATUS* status) noexcept {
    return status[0] == isc_arg_gds && status[1] != 0;
}

/// Calls RaiseStatus when the status vector holds an error.
inline void Check(const ISC_STATUS* status) {
    if (Failed(status))
        RaiseStatus(status);
}

/// The text of a status vector, as RaiseStatus puts it into the error.
std::string StatusText(const ISC_STATUS* status);

} // namespace ibx
