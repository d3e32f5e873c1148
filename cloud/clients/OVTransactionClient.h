#pragma once
// Transactions with remote controllers and the cloud history server. They are the foundation's
// transactions (hello, session, scrambled header, optional cipher, the next frame as the reply,
// a wait without a reply ending the connection) with the request body carried as record 3012.

#include <cstdint>

#include "transports/net_transactions/NetTransaction.h"

inline constexpr uint32_t kOVTransactionBodyType = 3012;

using OVTransactionClient = NetTransactionClient;
using OVTransactionClientParent = NetTransactionClientParent;

// Takes over the socket (not null) and receives on it. The parent must outlive the client.
OVTransactionClient* CreateOVTransactionClient(SHPSocket* socket, OVTransactionClientParent* parent,
                                               NetTransactionCodec* codec = DefaultNetTransactionCodec());
