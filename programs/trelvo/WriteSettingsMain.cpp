// trelvo_write_settings PORT [ADDRESSES]
// trelvo_write_settings --gateway HOST:TCPPORT [ADDRESSES]
// trelvo_write_settings --server-gateway HOST:TCPPORT USER [ADDRESSES]
// Writes the settings file that trelvo reads at start-up (in $TRELVO_HOME when set, else beside the
// program), naming the serial port, the Modbus TCP gateway or the server gateway and the address
// list, so that trelvo opens on that line. The server gateway's password comes from the environment
// variable TRELVO_GATEWAY_PASSWORD (never the command line, which other users can read) and is
// stored protected. Used to try the program against simulated devices.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Trelvo/OemConfig.h"
#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/CommPortDlgs.h"
#include "comm_method_dlgs/PasswordField.h"
#include "device_access/AddressList.h"
#include "project_model/CommPortDef.h"
#include "tools/tools_src/CommandLineRefusal.h"
#include "tools/tools_src/PrintLine.h"
#include "tools/tools_src/TextBasics.h"

namespace {

int Usage() {
    ReadOEMConfig(nullptr);
    std::printf(
        "usage: trelvo_write_settings PORT [ADDRESSES]\n"
        "       trelvo_write_settings --gateway HOST:TCPPORT [ADDRESSES]\n"
        "       TRELVO_GATEWAY_PASSWORD=... trelvo_write_settings --server-gateway HOST:TCPPORT USER "
        "[ADDRESSES]\n"
        "  Writes the settings file that trelvo reads at start-up, so that it opens on that line:\n"
        "    %s\n"
        "  (in $TRELVO_HOME when that is set, else beside the program); what else the file held stays.\n"
        "  PORT        a serial port: a path (/dev/ttyUSB0, a pty such as /dev/pts/3) or a name under /dev/\n"
        "  --gateway HOST:TCPPORT\n"
        "              a Modbus TCP gateway (the method \"Ethernet Gateway\")\n"
        "  --server-gateway HOST:TCPPORT USER\n"
        "              a server gateway and the user to log in as; the password comes from the\n"
        "              environment variable TRELVO_GATEWAY_PASSWORD (never from the command line, which\n"
        "              other users can read) and is stored protected\n"
        "  ADDRESSES   the device addresses trelvo fills in, such as 1-5 or 1,3,4\n"
        "  Prints the path of the file it wrote.\n"
        "  Exit codes: 0 done, 1 failed (the message says why), 2 a wrong command line.\n",
        UPLOADMainForm::SettingsPath().c_str());
    return 0;
}

// The characters of a host or a user name that the settings keep.
constexpr size_t kMaxHostLength = 255;

// "host:port" with a port of 1 to 65535.
bool SplitGateway(const char* text, std::string* host, uint32_t* port) {
    const char* colon = std::strrchr(text, ':');
    if (!colon || colon == text || !colon[1]) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(colon + 1, &end, 10);
    if (*end || value < 1 || value > 65535) return false;
    host->assign(text, static_cast<size_t>(colon - text));
    *port = static_cast<uint32_t>(value);
    return true;
}

// What the settings cannot keep as given, refused before anything is written: a cut name or list would
// name another line or other devices. Empty when every value fits.
std::string Refusal(const char* what, const std::string& value, size_t most) {
    if (value.empty()) return std::string("the ") + what + " is empty";
    if (value.size() <= most) return "";
    // The settings count bytes: a name in UTF-8 has more of them than characters.
    return std::string("the ") + what + " \"" + value + "\" has " + std::to_string(value.size()) +
           " bytes; the settings keep at most " + std::to_string(most);
}

// A port name that is blank or holds a control character names no line a person can see or type.
std::string PortNameRefusal(const std::string& port) {
    if (!port.empty() && port.find_first_not_of(" \t") == std::string::npos) return "the port name is blank";
    for (size_t i = 0; i < port.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(port[i]);
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return "the port name holds the control character " + std::string(code) + " at byte " +
                   std::to_string(i + 1);
        }
    }
    return "";
}

std::string PortRefusal(const char* port) {
    std::string why = PortNameRefusal(port);
    if (why.empty()) why = Refusal("port name", port, kMaxPortNameLength);
    if (!why.empty())
        why += ". Give the line's /dev/ttyUSB* or /dev/ttyACM* name, or a shorter symbolic link to it";
    return why;
}

std::string AddressListRefusal(const char* list) {
    std::string why = Refusal("address list", list, sizeof UploadSettings::addressList - 1);
    std::vector<int32_t> addresses;
    std::string error;
    if (why.empty() && !ParseDeviceAddressList(&addresses, list, &error)) why = "the address list: " + error;
    return why;
}

constexpr char kProgram[] = "trelvo_write_settings";

bool IsLineOption(const char* arg) {
    return std::strcmp(arg, "--gateway") == 0 || std::strcmp(arg, "--server-gateway") == 0;
}

// The line is a port, --gateway or --server-gateway, given first: a second one anywhere names the two
// that exclude each other. A word starting with '-' elsewhere is an option this program lacks (no
// port path, address list or gateway starts so; the user name of a server gateway may).
std::string OptionRefusal(int argc, char** argv) {
    const bool byOption = IsLineOption(argv[1]);
    for (int i = 2; i < argc; ++i) {
        if (IsLineOption(argv[i])) {
            if (!byOption)
                return std::string("the port ") + argv[1] + " and " + argv[i] +
                       " exclude each other: give one of them";
            if (std::strcmp(argv[i], argv[1]) == 0) return std::string(argv[i]) + " is given twice";
            return std::string(argv[1]) + " and " + argv[i] + " exclude each other: give one of them";
        }
        const bool userName = i == 3 && std::strcmp(argv[1], "--server-gateway") == 0;
        if (argv[i][0] == '-' && !userName) return std::string("unknown option ") + argv[i];
    }
    if (!byOption && argv[1][0] == '-') return std::string("unknown option ") + argv[1];
    return "";
}

// A value of the command line the settings cannot take: one line with the reason and the usage hint.
int Refuse(const std::string& why) {
    return RefuseCommandLine(kProgram, why + ". Nothing was written");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage();
    if (argc < 2) return RefuseCommandLine(kProgram, "no port given");
    if (const std::string why = OptionRefusal(argc, argv); !why.empty())
        return RefuseCommandLine(kProgram, why);
    const bool gateway = std::strcmp(argv[1], "--gateway") == 0;
    const bool serverGateway = std::strcmp(argv[1], "--server-gateway") == 0;
    const int first = serverGateway ? 3 : gateway ? 2 : 1;
    if (argc < first + 1) {
        return RefuseCommandLine(kProgram, serverGateway ? "--server-gateway needs HOST:TCPPORT and USER"
                                                         : "--gateway needs HOST:TCPPORT");
    }
    if (argc > first + 2)
        return RefuseCommandLine(kProgram, std::string("too many arguments: ") + argv[first + 2]);
    const char* addressList = argc == first + 2 ? argv[first + 1] : nullptr;
    if (addressList) {
        const std::string why = AddressListRefusal(addressList);
        if (!why.empty()) return Refuse(why);
    }
    if (!gateway && !serverGateway) {
        const std::string why = PortRefusal(argv[1]);
        if (!why.empty()) return Refuse(why);
    }
    std::string host;
    uint32_t port = 0;
    if (gateway || serverGateway) {
        if (!SplitGateway(argv[2], &host, &port))
            return Refuse(std::string("\"") + argv[2] + "\" is not HOST:TCPPORT (a port of 1 to 65535)");
        std::string why = Refusal("host", host, kMaxHostLength);
        if (why.empty() && serverGateway) why = Refusal("user name", argv[3], kMaxHostLength);
        if (!why.empty()) return Refuse(why);
    }
    const char* password = serverGateway ? std::getenv("TRELVO_GATEWAY_PASSWORD") : nullptr;
    if (serverGateway) {
        if (!password || !*password)
            return Refuse(
                "the server gateway's password is not given: set it in the environment variable "
                "TRELVO_GATEWAY_PASSWORD");
        if (std::strlen(password) > kMaxStoredPasswordLength)
            return Refuse("the password in TRELVO_GATEWAY_PASSWORD has " +
                          std::to_string(std::strlen(password)) + " characters; at most " +
                          std::to_string(kMaxStoredPasswordLength) + " can be stored");
    }
    ReadOEMConfig(nullptr);
    const std::string path = UPLOADMainForm::SettingsPath();
    UploadSettings settings;
    // Keeps what an earlier file held, as far as it is sound.
    const SettingsReadResult earlier = ReadUploadSettings(path.c_str(), &settings);
    const bool replacesDamaged = earlier == SettingsReadResult::kUnreadable ||
                                 earlier == SettingsReadResult::kCommDefDamaged ||
                                 earlier == SettingsReadResult::kDamaged;
    if (settings.unopened.Any())
        PrintLine(stderr,
                  "trelvo_write_settings: a password stored in " + path +
                      " was protected by another user (or is damaged) and cannot be opened; it is kept "
                      "as it is unless a new one is given.");
    if (gateway || serverGateway) {
        if (serverGateway) {
            ServerGatewayDef* server = settings.commDef->GetPortDef()->GetServerGateway();
            settings.method = kMethodServerGateway;
            server->SetHost(host.c_str());
            server->SetPort(port);
            server->SetUserName(argv[3]);
            server->SetPassword(password);
        } else {
            settings.method = kMethodGateway;
            settings.commDef->GetPortDef()->GetMBGateway()->SetHost(host.c_str());
            settings.commDef->GetPortDef()->GetMBGateway()->SetPort(port);
        }
        // "Local Comm Port" chosen later offers a port that exists.
        ChooseExistingSerialPort(settings.commDef->GetPortDef()->GetSerial());
    } else {
        settings.method = kMethodSerial;
        settings.commDef->GetPortDef()->GetSerial()->SetPortName(argv[first]);
    }
    if (addressList) CopyText(settings.addressList, addressList);
    std::string error, warning;
    if (!WriteUploadSettings(path.c_str(), settings, &error, &warning)) {
        PrintLine(stderr, "trelvo_write_settings: " + path + " cannot be written: " + error);
        return 1;
    }
    if (replacesDamaged)
        PrintLine(stderr,
                  "trelvo_write_settings: " + path + " was damaged (" +
                      (settings.damage.empty() ? std::string("not a settings file") : settings.damage) +
                      ") and is replaced; the settings it no longer held soundly are the defaults.");
    // A damaged password is never written back: the user learns which one is gone or replaced.
    if (!settings.damagedPasswords.serverGateway.empty())
        PrintLine(
            stderr,
            "trelvo_write_settings: the server gateway password stored in " + path + " was damaged (" +
                settings.damagedPasswords.serverGateway + ") and is replaced " +
                (serverGateway ? "by the one given." : "by none; give it again with --server-gateway."));
    if (!settings.damagedPasswords.networkController.empty())
        PrintLine(stderr, "trelvo_write_settings: the network controller password stored in " + path +
                              " was damaged (" + settings.damagedPasswords.networkController +
                              ") and is replaced by none; enter it again in trelvo.");
    PrintLine(stdout, path);
    if (!warning.empty()) {
        PrintLine(stderr, "trelvo_write_settings: " + warning);
        return 1;
    }
    return 0;
}
