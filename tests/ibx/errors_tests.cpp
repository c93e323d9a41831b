// Which failures say that the connection is gone, by the engine codes they carry.

#include "ibx/errors.h"

#include <ibase.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The first entry of `codes` doubles as the main code of the error built from the row.
struct LossCase {
    const char* what;
    std::vector<long> codes;
    bool lost;
};

// The two rows that begin with isc_io_error differ only in their second code, and so in their
// result: a wrapper alone decides nothing, and the codes after it have to be looked at.
const LossCase kLossCases[] = {
    {"network error with its reason", {isc_network_error, isc_net_read_err}, true},
    {"write to the network", {isc_net_write_err}, true},
    {"connection lost", {isc_conn_lost}, true},
    {"used after the connection was lost", {isc_lost_db_connection}, true},
    {"the attachment ended", {isc_bad_db_handle}, true},
    {"database unavailable", {isc_unavailable}, true},
    {"server shut down", {isc_net_server_shutdown}, true},
    {"database shut down", {isc_shutdown}, true},
    {"connection shut down", {isc_att_shutdown}, true},
    {"shutdown in progress", {isc_shutinprog}, true},
    {"shutdown by timeout", {isc_shutdown_timeout}, true},
    {"the reason after a wrapper", {isc_io_error, isc_net_read_err}, true},
    {"a disk full: the connection stays", {isc_io_error, isc_io_write_err}, false},
    {"a lock conflict on a row", {isc_lock_conflict, isc_concurrent_transaction}, false},
    {"a cancelled request", {isc_cancelled}, false},
    {"a cursor not open", {isc_dsql_cursor_err}, false},
    {"no code", {}, false},
};

TEST(ConnectionLoss, ByTheEngineCodesOfTheFailure) {
    for (const LossCase& c : kLossCases) {
        // An empty list has no first element to read, so 0 stands in for it. The -902 is the same
        // in each row, lost or not, so the result can come only from the engine codes.
        const EIBInterBaseError error("text", -902, c.codes.empty() ? 0 : c.codes[0], c.codes);
        EXPECT_EQ(ibx::IsConnectionLoss(error), c.lost) << c.what;
    }
    EXPECT_FALSE(ibx::IsConnectionLoss(EIBClientError("Database name is missing")));
}

} // namespace
