#include "ibx/errors.h"

#include <ibase.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace ibx {
namespace {

// The engine codes that say the connection is gone, whatever the statement was.
constexpr std::array kConnectionLossCodes = {
    // the network
    isc_network_error, isc_net_read_err, isc_net_write_err, isc_conn_lost, isc_lost_db_connection,
    isc_bad_db_handle, isc_unavailable, isc_net_server_shutdown,
    // the database shut down, or is shutting down
    isc_shutdown, isc_att_shutdown, isc_shutinprog, isc_shutdown_timeout};

} // namespace

bool IsConnectionLoss(const EIBError& error) noexcept {
    return std::any_of(kConnectionLossCodes.begin(), kConnectionLossCodes.end(),
                       [&error](long code) { return error.HasCode(code); });
}

bool IsLoginRefused(const EIBError& error) noexcept {
    return error.HasCode(isc_login);
}

bool IsWriteAccessRefused(const EIBError& error) noexcept {
    // isc_no_priv also refuses a table or a role; only its words tell the access mode apart,
    // and "read-write" is the engine's own argument, not a translated text.
    return error.HasCode(isc_no_priv) &&
           std::string_view(error.what()).find("read-write") != std::string_view::npos;
}

} // namespace ibx
