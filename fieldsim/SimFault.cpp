/*
 * Turns a fault description such as delay=800*2@4 into a Fault and alters reply PDUs accordingly.
 * ParseFault looks the name up in a table that supplies the kind and a default parameter.
 * ApplyPduFault acts on the kinds that change the PDU and leaves the reply alone for the others.
 */
#include "fieldsim/SimFault.h"

#include <cstdlib>

#include "fieldsim/QuotedText.h"

namespace fieldsim {
namespace {

// defaultParam applies when no value follows the name: delay alone means delay=600.
struct FaultName {
    const char* name;
    FaultKind kind;
    int defaultParam;
};

constexpr FaultName kFaultNames[] = {
    {"silent", FaultKind::kSilent, 0},           {"delay", FaultKind::kDelay, 600},
    {"badcrc", FaultKind::kBadCrc, 0},           {"short", FaultKind::kShortFrame, 1},
    {"split", FaultKind::kSplitReply, 40},       {"exception", FaultKind::kException, 2},
    {"gateway", FaultKind::kGatewayTimeout, 0},  {"wrongcode", FaultKind::kWrongCode, 0},
    {"notaccepted", FaultKind::kNotAccepted, 0}, {"shortdata", FaultKind::kShortData, 0},
    {"noise", FaultKind::kLineNoise, 300},       {"wrongaddr", FaultKind::kWrongAddress, 0},
    {"badecho", FaultKind::kBadEcho, 0},         {"late", FaultKind::kLate, 0},
    {"twice", FaultKind::kDuplicate, 0},         {"gatewaylate", FaultKind::kExceptionThenLate, 0},
};

bool ParseNumber(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 takes hex and octal too: 0x10 is 16 and 010 is 8. The upper limit also keeps the
    // narrowing to int lossless.
    long v = std::strtol(text.c_str(), &end, 0);
    if (*end != 0 || v < 0 || v > 1000000) return false;
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

// Writes *fault only on success. Suffixes are cut from the right, so they must stand in the order
// name=value*count@sub+after: delay=800*2@4+1 gives after 1, sub-command 4, count 2 and parameter
// 800. In silent+1@4 the text after '+' is 1@4, which is refused as a number.
bool ParseFault(const std::string& text, Fault* fault, std::string* error) {
    std::string rest = text;
    Fault parsed;
    size_t plus = rest.find('+');
    if (plus != std::string::npos) {
        if (!ParseNumber(rest.substr(plus + 1), &parsed.after)) {
            *error = "fault " + Quoted(text) + ": the count after '+' is not a number";
            return false;
        }
        rest.resize(plus);
    }
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        if (!ParseNumber(rest.substr(at + 1), &parsed.subCommand)) {
            *error = "fault " + Quoted(text) + ": the sub-command after '@' is not a number";
            return false;
        }
        rest.resize(at);
    }
    size_t star = rest.find('*');
    if (star != std::string::npos) {
        if (!ParseNumber(rest.substr(star + 1), &parsed.count)) {
            *error = "fault " + Quoted(text) + ": the count after '*' is not a number";
            return false;
        }
        rest.resize(star);
    }
    std::string name = rest;
    std::string param;
    size_t eq = rest.find('=');
    if (eq != std::string::npos) {
        name = rest.substr(0, eq);
        param = rest.substr(eq + 1);
    }
    for (const FaultName& entry : kFaultNames) {
        if (name != entry.name) continue;
        parsed.kind = entry.kind;
        parsed.param = entry.defaultParam;
        if (!param.empty() && !ParseNumber(param, &parsed.param)) {
            *error = "fault " + Quoted(text) + ": the value after '=' is not a number";
            return false;
        }
        *fault = parsed;
        return true;
    }
    *error = "unknown fault " + Quoted(name) + " (known: " + FaultHelp() + ")";
    return false;
}

// Also part of the unknown-name error. The list is separate from kFaultNames, so a new entry there
// has to be added here by hand.
const char* FaultHelp() {
    return "silent, delay=MS, badcrc, short=BYTES, split=MS, exception=CODE, gateway, wrongcode, "
           "notaccepted, shortdata=BYTES, noise=MS, wrongaddr, badecho, late=MS, twice=MS, gatewaylate";
}

void ApplyPduFault(const Fault& fault, std::vector<uint8_t>* pdu) {
    if (pdu->empty()) return;
    // Clears the exception bit, so a reply starting with 0x86 counts as function 6.
    const uint8_t function = static_cast<uint8_t>((*pdu)[0] & 0x7F);
    switch (fault.kind) {
        case FaultKind::kException:
            *pdu = {static_cast<uint8_t>(function | 0x80), static_cast<uint8_t>(fault.param)};
            break;
        case FaultKind::kGatewayTimeout:
            *pdu = {function, 0x0B};
            break;
        case FaultKind::kWrongCode:
            *pdu = {function, 'Z'};
            break;
        case FaultKind::kNotAccepted:
            *pdu = {function, 'B'};
            break;
        // The size check passes over two-byte exception replies. Flipping the lowest bit turns an
        // echoed value of 2 into 3.
        case FaultKind::kBadEcho:
            // Functions 6 and 16 echo the value or the count in bytes 3 and 4.
            if ((function == 6 || function == 16) && pdu->size() >= 5) (*pdu)[4] ^= 0x01;
            break;
        case FaultKind::kShortData:
            // The parameter counts the bytes kept after the first two: 3 leaves five bytes. A
            // reply that is already shorter stays as it is.
            if (pdu->size() > 2 + static_cast<size_t>(fault.param))
                pdu->resize(2 + static_cast<size_t>(fault.param));
            break;
        default:
            break;
    }
}

}  // namespace fieldsim
