#include "project_model/NameClashes.h"

#include <cctype>
#include <cstring>
#include <map>
#include <utility>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/FncBlkDef.h"
#include "project_model/PointAddress.h"
#include "project_model/ProjectData.h"
#include "transports/modbus/DeviceAddress.h"

namespace {

// Collects names by what an address keeps of them and tells of each name that meets an earlier one.
class ClashFinder {
public:
    explicit ClashFinder(std::vector<std::string>* out) : out_(out) {}

    // `where` ends the text, as in "(controllers)" or "on the controller \"C\"".
    void Add(const std::string& name, const std::string& kind, const std::string& where) {
        const auto [it, fresh] = seen_.try_emplace(name.substr(0, kAddressNameLength), name);
        if (fresh) return;
        const std::string& first = it->second;
        Tell(kind, first, name, where,
             first == name ? "have the same name"
                           : "agree in the first " + std::to_string(kAddressNameLength) +
                                 " characters that a point address keeps");
    }

    // Block names are found in any letter case.
    void AddBlock(const std::string& name, const std::string& where) {
        std::string key = name;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto [it, fresh] = seen_.try_emplace(key, name);
        if (!fresh) Tell("blocks", it->second, name, where, "have the same name in any letter case");
    }

    void AddDevice(int32_t address, const std::string& name, const std::string& where) {
        const auto [it, fresh] = seen_.try_emplace(std::to_string(address), name);
        if (!fresh)
            Tell("devices", it->second, name, where, "have the same address " + std::to_string(address),
                 "give one of them another address in the project");
    }

    // A device path may name a device instead of giving its address.
    void AddDeviceName(const std::string& name, const std::string& where) {
        if (!seen_.try_emplace(name, name).second)
            out_->push_back("two devices \"" + name + "\" " + where +
                            " have the same name: a device path reaches each by its address, not by that "
                            "name; rename one of them in the project to reach it by name");
    }

private:
    void Tell(const std::string& kind, const std::string& first, const std::string& later,
              const std::string& where, const std::string& how,
              const char* remedy = "rename one of them in the project") {
        out_->push_back("the " + kind + " \"" + first + "\" and \"" + later + "\" " + where + " " + how +
                        ", so a point address reaches only the first of them; " + remedy);
    }

    std::vector<std::string>* out_;
    std::map<std::string, std::string> seen_;
};

void FindBlockClashes(DeviceDef* device, const std::string& channelWhere, std::vector<std::string>* out) {
    ClashFinder blocks(out);
    const std::string where = "of the device \"" + std::string(device->GetName()) + "\" (address " +
                              std::to_string(device->GetAddress()) + ") " + channelWhere;
    for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
        BlockHandle block;
        device->BlockAt(&block, b);
        if (block) blocks.AddBlock(block->GetName(), where);
    }
}

bool IsInternalChannel(CommDef* comm) {
    return std::strcmp(comm->GetName(), kInternalCommChannel) == 0;
}

void FindChannelClashes(ControllerDef* controller, std::vector<std::string>* out,
                        std::vector<std::string>* names) {
    ClashFinder channels(out);
    const std::string where = std::string("of the controller \"") + controller->GetName() + "\"";
    // The controller's internal devices are reached by their address on "InternalComm", whichever of
    // its internal channels holds them (an imported older controller has two): the channels share the
    // name and, between them, the addresses.
    bool internalNamed = false;
    ClashFinder internalDevices(out);
    for (int32_t i = 0; i < controller->CommCount(); ++i) {
        CommDef* comm = controller->CommAt(i);
        if (!comm || (IsInternalChannel(comm) && std::exchange(internalNamed, true))) continue;
        channels.Add(comm->GetName(), "comm channels", where);
    }
    for (int32_t i = 0; i < controller->CommCount(); ++i) {
        CommDef* comm = controller->CommAt(i);
        if (!comm) continue;
        const bool internal = IsInternalChannel(comm);
        ClashFinder lineDevices(out);
        ClashFinder& devices = internal ? internalDevices : lineDevices;
        const std::string channelWhere = "on the channel \"" + std::string(comm->GetName()) + "\" " + where;
        ClashFinder deviceNames(names);
        for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
            DeviceDef* device = comm->DeviceAt(d);
            devices.AddDevice(device->GetAddress(), device->GetName(), channelWhere);
            deviceNames.AddDeviceName(device->GetName(), channelWhere);
            // An internal device is on no line: its address only tells it from the other internal ones.
            if (!internal &&
                (device->GetAddress() < kLowestDeviceAddress || device->GetAddress() > kHighestDeviceAddress))
                out->push_back("the device \"" + std::string(device->GetName()) + "\" " + channelWhere +
                               " has the address " + std::to_string(device->GetAddress()) +
                               ", which no device on a line can have (device addresses are 1 to 247); give "
                               "it another address in the project");
        }
        for (int32_t d = 0; d < comm->DeviceCount(); ++d)
            FindBlockClashes(comm->DeviceAt(d), channelWhere, out);
    }
}

}  // namespace

namespace {

// Clashes of names an address cannot tell apart into `out`, repeated device names into `names`.
void FindClashes(const ProjectData& data, std::vector<std::string>* out, std::vector<std::string>* names) {
    // Every controller once: a network controller is also the nested controller of its own first device.
    std::vector<ControllerDef*> controllers;
    const auto addOnce = [&controllers](ControllerDef* c) {
        for (ControllerDef* known : controllers)
            if (known == c) return;
        controllers.push_back(c);
    };
    for (const RefHolder<ControllerDef>& c : data.controllers) addOnce(c.Get());
    for (const RefHolder<ControllerDef>& c : data.controllers) {
        for (int32_t i = 0; i < c->CommCount(); ++i) {
            CommDef* comm = c->CommAt(i);
            for (int32_t d = 0; comm && d < comm->DeviceCount(); ++d)
                if (ControllerDef* nested = comm->DeviceAt(d)->GetNestedController()) addOnce(nested);
        }
    }
    ClashFinder controllerNames(out);
    for (ControllerDef* c : controllers) controllerNames.Add(c->GetName(), "controllers", "of the project");
    for (ControllerDef* c : controllers) FindChannelClashes(c, out, names);
}

}  // namespace

std::vector<std::string> AddressNameClashes(const ProjectData& data) {
    std::vector<std::string> out, names;
    FindClashes(data, &out, &names);
    return out;
}

std::vector<std::string> RepeatedDeviceNames(const ProjectData& data) {
    std::vector<std::string> out, names;
    FindClashes(data, &out, &names);
    return names;
}
