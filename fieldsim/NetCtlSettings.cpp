/*
 * Builds a table of paired set and get commands with default payloads and turns each row into
 * handlers in the caller's map. The two handlers of a row share one stored payload, so a write
 * replaces exactly what the next read returns. The row for 0x400 wraps the handler already in the
 * map, so the identity must be installed before this code runs. Two fixed answers, for 0x402 and
 * 0x104, go in last and keep no state.
 */
#include "fieldsim/NetCtlSettings.h"

#include <memory>
#include <utility>
#include <vector>

#include "fieldsim/NetCtlFrame.h"
#include "fieldsim/NetCtlRecords.h"

namespace fieldsim {
namespace {

// Written with its set command, read back with its get command; the default before any write.
struct Setting {
    uint32_t set;
    uint32_t get;
    // The whole reply payload, with its record header where the row has one. Empty means there is
    // no default, which the 0x400 handler relies on.
    std::vector<uint8_t> value;
};

}  // namespace

void InstallNetCtlSettings(const NetCtlOptions& options, std::map<uint32_t, NetCtlSim::Handler>* handlers,
                           std::function<void(const std::string&)> onPassword) {
    std::vector<uint8_t> emptyHost;
    PutText(&emptyHost, "");
    emptyHost.push_back(0);
    std::vector<uint8_t> password;
    PutText(&password, options.password);
    password.push_back(0);
    std::vector<uint8_t> com;
    // Three 32-bit words and then two single bytes, so the record body is 14 bytes long.
    for (uint32_t v : {19200u, 247u, static_cast<uint32_t>('N')}) PutU32(&com, v);
    com.push_back(0);
    com.push_back(1);
    std::vector<uint8_t> address;
    PutU32(&address, 247);
    std::vector<uint8_t> rtc(8, 0);
    // Wireless: network name, pass phrase, the setting bytes around four address groups.
    std::vector<uint8_t> wifi;
    PutText(&wifi, "");
    PutText(&wifi, "");
    wifi.resize(wifi.size() + 22, 0);
    const std::vector<uint8_t> wired(22, 0);
    std::vector<uint8_t> clock;
    for (const char* text : {"UTC0", "pool.ntp.org", ""}) PutText(&clock, text);
    clock.push_back(0);
    std::vector<uint8_t> email;
    PutText(&email, "");
    PutText(&email, "");
    const Setting settings[] = {
        {0x107, 0x108, MakeRecord(9022, 1, emptyHost)},
        {0x113, 0x114, MakeRecord(9022, 1, emptyHost)},
        {0x10F, 0x111, MakeRecord(9022, 1, emptyHost)},
        {0x110, 0x112, MakeRecord(9022, 1, emptyHost)},
        {0x10B, 0x10C, MakeRecord(9022, 1, password)},
        {0x109, 0x10A, MakeRecord(9018, 2, com)},
        {0x115, 0x116, MakeRecord(9023, 1, address)},
        {0x105, 0x106, rtc},
        {0x401, 0x400, {}},
        {0x100, 0x102, MakeRecord(9003, 1, wifi)},
        {0x101, 0x103, MakeRecord(9002, 1, wired)},
        {0x10D, 0x10E, MakeRecord(9020, 1, clock)},
        {0x117, 0x118, MakeRecord(9029, 1, email)},
    };
    for (const Setting& setting : settings) {
        // Both lambdas copy this pointer, not the bytes, which keeps the pair in step after this
        // function returns. The table itself is local, so a handler must not hold a reference to
        // its row.
        auto stored = std::make_shared<std::vector<uint8_t>>(setting.value);
        (*handlers)[setting.set] = [stored, onPassword, isPassword = setting.set == 0x10B](
                                       const NetFrame& request, NetFrame* reply) {
            *stored = request.payload;
            reply->command = request.command + kAck;
            // The password is the first text of the record, after the 12-byte header and its length.
            if (isPassword && request.payload.size() > 16)
                onPassword(std::string(reinterpret_cast<const char*>(request.payload.data()) + 16));
            return true;
        };
        // The earlier handler is copied out before its map entry is replaced; calling it through
        // the map would make the wrapper call itself.
        if (setting.get == 0x400 && handlers->count(0x400)) {
            // The identity keeps its built-in answer until one is written.
            NetCtlSim::Handler builtIn = (*handlers)[0x400];
            (*handlers)[0x400] = [stored, builtIn](const NetFrame& request, NetFrame* reply) {
                // Writing an empty payload with 0x401 brings the built-in answer back.
                if (stored->empty()) return builtIn(request, reply);
                reply->command = request.command + kData;
                reply->payload = *stored;
                return true;
            };
            // Without this the general get handler below would overwrite the wrapper.
            continue;
        }
        (*handlers)[setting.get] = [stored](const NetFrame& request, NetFrame* reply) {
            reply->command = request.command + kData;
            reply->payload = *stored;
            return true;
        };
    }
    std::vector<uint8_t> cloud;
    // Number 1001 gives the text "netctl-1001".
    PutText(&cloud, "netctl-" + std::to_string(options.number));
    const std::vector<uint8_t> cloudRecord = MakeRecord(9010, 1, cloud);
    (*handlers)[0x402] = DataAnswer(cloudRecord);
    (*handlers)[0x104] = AckAnswer();
}

}  // namespace fieldsim
