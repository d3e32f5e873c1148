#pragma once
// The simulator's settings from its command line or a config file.

#include <string>
#include <vector>

#include "fieldsim/FieldSim.h"
#include "fieldsim/NetCtlSim.h"

namespace fieldsim {

struct SimConfig {
    SimOptions options;
    bool tcp = false;
    int tcpPort = 1502;
    // The TCP side is a server gateway (SHP frames and a login) in place of Modbus TCP.
    bool serverGateway = false;
    // A network controller on 127.0.0.1:netctlPort (UDP) with the devices behind it.
    bool netctl = false;
    int netctlPort = 5002;
    std::string netctlPassword;
    // How the network controller itself misbehaves (kind kNone: it does not).
    NetCtlFault netctlFault;
    // The setting that chose where the devices are served ("pty", "tcp", "server-gateway" or
    // "netctl"); empty for the default pty.
    std::string frontEnd;
    std::string transcriptPath;  // "-" for standard output
    // Where every received program and flashed firmware is written (empty: nowhere).
    std::string dumpFolder;
    bool help = false;
};

// Parses "key=value" pairs separated by commas or blanks into a device, for example
// "addr=5,serial=1234,hw=26,version=1.12,name=Boiler".
bool ParseDeviceSettings(const std::string& text, DeviceSetup* device, std::string* error);

// Parses the program's arguments (without the program name). A config file given with --config is read
// in place, one "device SETTINGS", "fault ADDR:FAULT", "tcp PORT", "pty", "pace BAUD", "gap MS", "echo MS",
// "absent-unit CODE", "dump-programs DIR", "server-gateway PORT", "gateway-user NAME" or "gateway-network ID"
// a line. Switches that the chosen side (pty or TCP) would ignore are refused, so are two choices of
// the side and a fault for an address that no device has.
bool ParseCommandLine(const std::vector<std::string>& args, SimConfig* config, std::string* error);

}  // namespace fieldsim
