/*
 * Makes a foundation transaction client whose request bodies are carried as records of type 3012.
 */
#include "cloud/clients/OVTransactionClient.h"

OVTransactionClient* CreateOVTransactionClient(SHPSocket* socket, OVTransactionClientParent* parent,
                                               NetTransactionCodec* codec) {
    return CreateNetTransactionClientWithBodyType(socket, parent, codec, kOVTransactionBodyType);
}
