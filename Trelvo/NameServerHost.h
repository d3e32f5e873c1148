#pragma once
// The host of the virtual-node name server: value "Name" under SOFTWARE\Quendrix\UDPCloudHostName
// in the local-machine hive, else the built-in host. Read once; at most 63 characters.

const char* UDPNameServerHost();
