#pragma once
// TDM: the data module of DailyTransfer. It holds the eight database components of the
// transfer and nothing else: all of them come from TransferConnections, in its order.

#include "transfer/connections.h"

/// Creating it creates the eight components; the first loads the client library.
class TDM : public TransferConnections {};
