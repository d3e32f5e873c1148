/*
 * Turns program arguments and config file lines into one SimConfig. Switches other than --help,
 * --config and --transcript are handed to ApplyConfigLine, which also takes the lines of a config
 * file, so a setting is checked alike from both sources. Arguments take effect in order, and a
 * config file is read at the place where it is named. Checks that span several settings wait until
 * the arguments have been read, since a switch may stand before or after the choice it depends on.
 * On failure *error holds the message, and settings applied earlier may remain in *config.
 */
#include "fieldsim/SimConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "fieldsim/QuotedText.h"
#include "tools/tools_src/FileUtils.h"

namespace fieldsim {
namespace {

// Reads the whole of `text` as one number within min and max, both included. Base 0 lets the
// prefix choose the base: "16" and "0x10" both give 16, while "010" is octal and gives 8. Trailing
// text as in "12ab" is refused, and *value is written only on success.
bool ToNumber(const std::string& text, long min, long max, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    if (*end != 0 || v < min || v > max) return false;
    *value = static_cast<long>(v);
    return true;
}

// Reads hex bytes separated by dots: "1A.0.ff" gives 26, 0, 255. The list is built aside and
// handed over at the end, so a refused text leaves *bytes as it was. An empty text gives an empty
// list.
bool ParseBytes(const std::string& text, std::vector<uint8_t>* bytes) {
    std::vector<uint8_t> out;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, '.')) {
        char* end = nullptr;
        long v = std::strtol(part.c_str(), &end, 16);
        if (part.empty() || *end != 0 || v < 0 || v > 255) return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    *bytes = out;
    return true;
}

// Splits at the first colon, so a later colon belongs to the text that ParseFault reads. Entries
// are appended without looking for an earlier one; SimCore files them by address in this order, so
// the last fault given for an address counts.
bool ParseFaultSetting(const std::string& text, SimConfig* config, std::string* error) {
    size_t colon = text.find(':');
    long address = 0;
    if (colon == std::string::npos || !ToNumber(text.substr(0, colon), 1, 247, &address)) {
        *error = "fault " + Quoted(text) + ": expected ADDR:FAULT with an address from 1 to 247";
        return false;
    }
    Fault fault;
    if (!ParseFault(text.substr(colon + 1), &fault, error)) return false;
    config->options.faults.emplace_back(static_cast<int>(address), fault);
    return true;
}

// Declared ahead because ReadConfigFile calls it. It knows no "config" keyword, so one config file
// cannot pull in another.
bool ApplyConfigLine(const std::string& line, SimConfig* config, std::string* error);

// Notes which setting chose where the devices are served; a second choice is refused, not taken.
bool ChooseFrontEnd(const std::string& keyword, SimConfig* config, std::string* error) {
    // Set by the first choice, from a switch or a config file alike. The same choice twice is
    // refused too: "--tcp 1502 --tcp 1503" fails.
    if (!config->frontEnd.empty()) {
        *error = config->frontEnd + " and " + keyword +
                 " both choose where the devices are served: give one of --pty, --tcp, --server-gateway "
                 "and --netctl";
        return false;
    }
    config->frontEnd = keyword;
    return true;
}

// Each address once, in order, as "1, 5, 9" (a file may give thousands of devices and faults).
std::string AddressList(const std::vector<bool>& present) {
    std::string list;
    for (size_t address = 0; address < present.size(); ++address)
        if (present[address]) list += (list.empty() ? "" : ", ") + std::to_string(address);
    return list;
}

std::vector<bool> DeviceAddresses(const SimConfig& config) {
    std::vector<bool> present(256, false);
    for (const DeviceSetup& device : config.options.devices) present[device.address] = true;
    return present;
}

// The addresses of the faults that no device has, as "9, 12"; empty when every fault has its device.
std::string FaultsWithoutDevice(const SimConfig& config) {
    const std::vector<bool> devices = DeviceAddresses(config);
    std::vector<bool> missing(256, false);
    for (const auto& entry : config.options.faults)
        if (entry.first >= 0 && entry.first < 256 && !devices[static_cast<size_t>(entry.first)])
            missing[static_cast<size_t>(entry.first)] = true;
    return AddressList(missing);
}

// A configuration is a few lines; more than this is another file given by mistake.
constexpr long kMaxConfigBytes = 1L << 20;

// Applies the file's lines one by one and stops at the first that fails; the lines before it stay
// applied. The message gets the place in front, as in "sim.conf:3: pace: expected a baud rate".
bool ReadConfigFile(const std::string& path, SimConfig* config, std::string* error) {
    // A regular file only: a FIFO in its place would hold the simulator before it serves.
    std::unique_ptr<FILE, int (*)(FILE*)> in(OpenFile(path.c_str(), "r"), &std::fclose);
    if (!in) {
        *error = "cannot read the config file '" + path +
                 "': " + (errno == EINVAL ? "it is not a regular file" : std::strerror(errno));
        return false;
    }
    struct stat info {};
    if (fstat(fileno(in.get()), &info) != 0 || info.st_size > kMaxConfigBytes) {
        *error = "the config file '" + path + "' is larger than 1 MiB (" + std::to_string(info.st_size) +
                 " bytes): a configuration holds a few lines; give the right file";
        return false;
    }
    // Read with a bound: a file that grows while it is read is not read on without end.
    std::string text(static_cast<size_t>(kMaxConfigBytes) + 1, '\0');
    // The buffer holds one byte more than the limit: 1048577 bytes read mean that the file is too
    // large, while exactly 1048576 are accepted. The resize drops what fread did not fill.
    text.resize(std::fread(text.data(), 1, text.size(), in.get()));
    if (std::ferror(in.get())) {
        *error = "cannot read the config file '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (text.size() > static_cast<size_t>(kMaxConfigBytes)) {
        *error = "the config file '" + path + "' is larger than 1 MiB: it grew while it was read";
        return false;
    }
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        // A last line without a newline gives npos, which min turns into the end of the text;
        // start then passes the size and ends the loop. For "a\nb" the lines end at 1 and 3.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // A # cuts the line wherever it stands, also inside a value. A switch goes to
        // ApplyConfigLine directly and keeps its #, so "name=A#1" can be given only on the command
        // line.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (!ApplyConfigLine(line, config, error)) {
            *error = path + ":" + std::to_string(number) + ": " + *error;
            return false;
        }
    }
    return true;
}

// A branch either returns by itself or falls through to the `return true` at the end, so a new
// branch must return false itself when it refuses a value.
bool ApplyConfigLine(const std::string& line, SimConfig* config, std::string* error) {
    std::istringstream in(line);
    std::string keyword;
    in >> keyword;
    std::string rest;
    std::getline(in, rest);
    size_t first = rest.find_first_not_of(" \t");
    // Trims both ends but keeps blanks inside, which a password or a folder name may hold. For
    // "pace  9600 \r" rest is "  9600 \r" at first: first is 2, the last kept index is 5, so 4
    // characters remain. The \r is there when a file has Windows line ends.
    rest = first == std::string::npos ? "" : rest.substr(first, rest.find_last_not_of(" \t\r") - first + 1);
    long value = 0;
    if (keyword == "device") {
        DeviceSetup device;
        if (!ParseDeviceSettings(rest, &device, error)) return false;
        config->options.devices.push_back(device);
    } else if (keyword == "fault") {
        return ParseFaultSetting(rest, config, error);
    } else if (keyword == "tcp") {
        if (!ChooseFrontEnd(keyword, config, error)) return false;
        if (!ToNumber(rest, 0, 65535, &value)) {
            *error = "tcp: expected a port number";
            return false;
        }
        config->tcp = true;
        config->serverGateway = false;
        config->tcpPort = static_cast<int>(value);
    } else if (keyword == "server-gateway") {
        if (!ChooseFrontEnd(keyword, config, error)) return false;
        if (!ToNumber(rest, 0, 65535, &value)) {
            *error = "server-gateway: expected a port number";
            return false;
        }
        // A server gateway counts as a TCP side: tests on config->tcp cover both, and
        // serverGateway tells them apart.
        config->tcp = true;
        config->serverGateway = true;
        config->tcpPort = static_cast<int>(value);
    } else if (keyword == "gateway-user") {
        if (rest.empty() || rest.size() > 255) {
            *error = "gateway-user: expected a user name of 1 to 255 characters";
            return false;
        }
        config->options.gatewayLogin.user = rest;
    } else if (keyword == "gateway-network") {
        if (!ToNumber(rest, 0, 4294967295L, &value)) {
            *error = "gateway-network: expected a network ID of 0 to 4294967295";
            return false;
        }
        config->options.gatewayLogin.networkId = value;
    } else if (keyword == "netctl") {
        if (!ChooseFrontEnd(keyword, config, error)) return false;
        if (!ToNumber(rest, 0, 65535, &value)) {
            *error = "netctl: expected a port number";
            return false;
        }
        config->netctl = true;
        config->tcp = false;
        config->serverGateway = false;
        config->netctlPort = static_cast<int>(value);
    } else if (keyword == "password") {
        config->netctlPassword = rest;
    } else if (keyword == "netctl-fault") {
        return ParseNetCtlFault(rest, &config->netctlFault, error);
    } else if (keyword == "pty") {
        // The pty has no flag of its own: it is what remains when the other three are false, and
        // only frontEnd records that it was asked for.
        if (!ChooseFrontEnd(keyword, config, error)) return false;
        config->tcp = false;
        config->serverGateway = false;
        config->netctl = false;
    } else if (keyword == "pace") {
        if (!ToNumber(rest, 0, 1000000, &value)) {
            *error = "pace: expected a baud rate";
            return false;
        }
        config->options.paceBaud = static_cast<int>(value);
    } else if (keyword == "echo") {
        // 0 is a real setting, an echo with no gap before the reply. ParseCommandLine therefore
        // takes 0 or more as "echo was given".
        if (!ToNumber(rest, 0, 1000, &value)) {
            *error = "echo: expected the milliseconds from the echo to the reply, 0 to 1000";
            return false;
        }
        config->options.echoGapMs = static_cast<int>(value);
    } else if (keyword == "absent-unit") {
        if (!ToNumber(rest, 1, 255, &value)) {
            *error = "absent-unit: expected a Modbus exception code from 1 to 255 (11: no response)";
            return false;
        }
        config->options.absentUnitException = static_cast<int>(value);
    } else if (keyword == "dump-programs") {
        // Looked up when the setting is read, so a mistyped folder is reported at once. A relative
        // path starts from the working directory, not from the config file's folder.
        struct stat folder {};
        if (rest.empty() || stat(rest.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
            *error = "dump-programs: " + Quoted(rest) + " is no folder; make it first";
            return false;
        }
        config->dumpFolder = rest;
    } else if (keyword == "gap") {
        if (!ToNumber(rest, 1, 1000, &value)) {
            *error = "gap: expected milliseconds from 1 to 1000";
            return false;
        }
        config->options.frameGapMs = static_cast<int>(value);
    } else {
        *error = "unknown setting " + Quoted(keyword);
        return false;
    }
    return true;
}

}  // namespace

// Fills a setup of its own and copies it out at the end, so *device is untouched on failure.
// Settings apply from left to right, and a repeated key overwrites the earlier value. Commas and
// blanks both separate, so no value can hold either: in "name=Boiler Room" the word "Room" is
// refused as not key=value.
bool ParseDeviceSettings(const std::string& text, DeviceSetup* device, std::string* error) {
    DeviceSetup setup;
    std::string normalized = text;
    for (char& c : normalized) {
        if (c == ',') c = ' ';
    }
    std::istringstream in(normalized);
    std::string pair;
    bool haveAddress = false;
    while (in >> pair) {
        size_t eq = pair.find('=');
        if (eq == std::string::npos) {
            *error = "device setting " + Quoted(pair) + " is not key=value";
            return false;
        }
        // Split at the first '=', so the value may hold more of them: "name=a=b" gives the name
        // "a=b".
        const std::string key = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        long n = 0;
        // Leaves the number in n and names the limits in the message, so a branch only states its
        // range. Those ranges also keep the narrowing casts that follow exact.
        auto number = [&](long min, long max) {
            if (ToNumber(value, min, max, &n)) return true;
            *error = "device setting " + Quoted(key) + ": " + Quoted(value) + " is not a number from " +
                     std::to_string(min) + " to " + std::to_string(max);
            return false;
        };
        if (key == "addr") {
            if (!number(1, 247)) return false;
            setup.address = static_cast<uint8_t>(n);
            haveAddress = true;
        } else if (key == "serial") {
            if (!number(0, 0xFFFFFFFFL)) return false;
            setup.serialNumber = static_cast<uint32_t>(n);
        } else if (key == "hw") {
            if (!number(0, 255)) return false;
            setup.hardwareCode = static_cast<uint8_t>(n);
        } else if (key == "hw2") {
            if (!number(0, 255)) return false;
            setup.hardwareByte2 = static_cast<uint8_t>(n);
        } else if (key == "version") {
            // Two whole numbers around the first dot, not a decimal fraction: 1.12 is major 1,
            // minor 12, and so is later than 1.2.
            size_t dot = value.find('.');
            long major = 0, minor = 0;
            if (dot == std::string::npos || !ToNumber(value.substr(0, dot), 0, 255, &major) ||
                !ToNumber(value.substr(dot + 1), 0, 255, &minor)) {
                *error = "device setting 'version': expected MAJOR.MINOR, got " + Quoted(value);
                return false;
            }
            setup.versionMajor = static_cast<uint8_t>(major);
            setup.versionMinor = static_cast<uint8_t>(minor);
        } else if (key == "pid") {
            char* end = nullptr;
            long long id = std::strtoll(value.c_str(), &end, 0);
            if (value.empty() || *end != 0) {
                *error = "device setting 'pid': " + Quoted(value) + " is not a number";
                return false;
            }
            setup.programId = id;
        } else if (key == "name") {
            setup.programName = value;
        } else if (key == "text2") {
            setup.secondText = value;
        } else if (key == "text3") {
            setup.thirdText = value;
        } else if (key == "flag") {
            if (!number(0, 255)) return false;
            setup.flag = static_cast<uint8_t>(n);
        } else if (key == "last") {
            if (!number(0, 255)) return false;
            setup.lastByte = static_cast<uint8_t>(n);
        } else if (key == "ident") {
            if (!number(0, 250)) return false;
            setup.identLength = static_cast<int>(n);
        } else if (key == "type") {
            if (!number(0, 255)) return false;
            // Grows the list to 5 bytes if it is shorter and never shrinks it, so bytes from an
            // earlier preconfig remain. Bytes 1 and 4 are left alone, byte 4 being the one that fw
            // sets: on an empty list, type=3 and fw=7 give 3, 0, 0, 0, 7 in either order.
            setup.preConfig.resize(std::max<size_t>(setup.preConfig.size(), 5));
            setup.preConfig[0] = static_cast<uint8_t>(n);
            setup.preConfig[2] = setup.preConfig[3] = 0;
        } else if (key == "fw") {
            if (!number(0, 255)) return false;
            setup.preConfig.resize(std::max<size_t>(setup.preConfig.size(), 5));
            setup.preConfig[4] = static_cast<uint8_t>(n);
        } else if (key == "preconfig") {
            // Replaces the whole list, so a type or fw given before it is lost; to change single
            // bytes they must follow it.
            if (!ParseBytes(value, &setup.preConfig) || setup.preConfig.size() > 200) {
                *error =
                    "device setting 'preconfig': expected hex bytes separated by dots, got " + Quoted(value);
                return false;
            }
        } else if (key == "scan") {
            if (!number(0, 5000)) return false;
            setup.scanSize = static_cast<int>(n);
        } else if (key == "chunk") {
            if (!number(1, 240)) return false;
            setup.scanChunk = static_cast<int>(n);
        } else if (key == "override") {
            if (!number(0, 240)) return false;
            setup.overrideSize = static_cast<int>(n);
        } else if (key == "locked") {
            if (!number(0, 1)) return false;
            setup.registersLocked = n != 0;
        } else if (key == "unlockkey") {
            if (!number(0, 255)) return false;
            setup.unlockKey = static_cast<int>(n);
        } else {
            *error = "unknown device setting " + Quoted(key);
            return false;
        }
    }
    if (!haveAddress) {
        *error = "device " + Quoted(text) + " has no addr=";
        return false;
    }
    *device = setup;
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, SimConfig* config, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Steps i onto the value, so the loop does not take it for an option. Whatever comes next
        // is the value, even if it starts with dashes.
        auto next = [&](std::string* value) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            *value = args[++i];
            return true;
        };
        std::string value;
        if (arg == "--help" || arg == "-h") {
            config->help = true;
        } else if (arg == "--pty") {
            if (!ApplyConfigLine("pty", config, error)) return false;
        } else if (arg == "--server-gateway" || arg == "--gateway-user" || arg == "--gateway-network" ||
                   arg == "--netctl" || arg == "--password" || arg == "--netctl-fault" || arg == "--tcp" ||
                   arg == "--device" || arg == "--fault" || arg == "--pace" || arg == "--gap" ||
                   arg == "--echo" || arg == "--absent-unit" || arg == "--dump-programs") {
            // "--tcp" and "1502" become the line "tcp 1502". A switch added to this list needs a
            // branch of the same name in ApplyConfigLine.
            if (!next(&value) || !ApplyConfigLine(arg.substr(2) + " " + value, config, error)) return false;
        } else if (arg == "--config") {
            if (!next(&value) || !ReadConfigFile(value, config, error)) return false;
        } else if (arg == "--transcript") {
            if (!next(&value)) return false;
            config->transcriptPath = value;
        } else {
            *error = "unknown option " + Quoted(arg);
            return false;
        }
    }
    // A switch that the chosen side would silently ignore is refused.
    if (config->netctl && (config->options.echoGapMs >= 0 || config->options.absentUnitException != 0 ||
                           !config->transcriptPath.empty())) {
        *error = "echo, absent-unit and transcript have no meaning with --netctl";
        return false;
    }
    if (!config->netctl &&
        (!config->netctlPassword.empty() || config->netctlFault.kind != NetCtlFault::kNone)) {
        *error = "a password and a netctl fault are the network controller's: they need --netctl";
        return false;
    }
    if (config->tcp && config->options.echoGapMs >= 0) {
        *error = "echo repeats requests on a serial line: it has no meaning with --tcp";
        return false;
    }
    // With netctl refused earlier, plain Modbus TCP is the one side left that takes absent-unit.
    // The server gateway has to be named because its tcp flag is set as well.
    if (((!config->tcp && !config->netctl) || config->serverGateway) &&
        config->options.absentUnitException != 0) {
        *error =
            "absent-unit is what a Modbus TCP gateway answers: it needs --tcp (on a line an absent device is "
            "silent, a server gateway answers 2002)";
        return false;
    }
    // Errors found above still come first, as --help does not stop the parsing; only the default
    // device and the fault addresses are passed over.
    if (config->help) return true;
    // Must come before the fault check: with no device given, a fault for the default device's
    // address is then accepted.
    if (config->options.devices.empty()) config->options.devices.push_back(DeviceSetup{});
    if (const std::string missing = FaultsWithoutDevice(*config); !missing.empty()) {
        *error = "a fault for address " + missing +
                 ", where no device is (the devices: " + AddressList(DeviceAddresses(*config)) + ")";
        return false;
    }
    return true;
}

}  // namespace fieldsim
