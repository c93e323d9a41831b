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

/// What one call to the client library left: its own status vector and its return value.
/// "Did the call fail" is asked here and nowhere else.
class CallStatus {
public:
    /// Whether the call failed.
    bool Failed() const noexcept { return vector_[0] == isc_arg_gds && vector_[1] != 0; }
    /// The engine's code of the failure (the vector's first code); 0 when the call succeeded.
    ISC_STATUS Code() const noexcept { return Failed() ? vector_[1] : 0; }
    /// The entry point's own return value (isc_dsql_fetch: 100 after the last row).
    ISC_STATUS Result() const noexcept { return result_; }
    /// The status vector, for the error it becomes.
    const ISC_STATUS* Vector() const noexcept { return vector_; }

    /// Calls `entry` with a status vector of its own and `args` after it.
    template <typename Entry, typename... Args>
    static CallStatus Of(Entry ClientApi::*entry, Args... args) {
        CallStatus call;
        call.result_ = (Client().*entry)(call.vector_, args...);
        return call;
    }

private:
    ISC_STATUS_ARRAY vector_{};
    ISC_STATUS result_ = 0;
};

/// The text of a status vector, as RaiseStatus puts it into the error.
std::string StatusText(const ISC_STATUS* status);

} // namespace ibx
