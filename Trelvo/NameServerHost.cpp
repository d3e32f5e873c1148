/*
 * Passes on the host that GetUDPCloudServerHost returns, unchanged.
 */
#include "Trelvo/NameServerHost.h"

#include "cloud/CloudHostSettings.h"

const char* UDPNameServerHost() {
    return GetUDPCloudServerHost();
}
