/*
 * Resolves addresses to the definitions they name and walks the tree of controllers, comms,
 * devices and blocks. The lookups are chained: a block is sought in the device found, the device
 * in the comm, the comm in the controller, so a miss at one level gives null for the levels below
 * it. Run-times are reached through the same controller match, since their map is keyed by whole
 * names. Paths and the child and sibling steps are built on these lookups too, and a blank address
 * marks the end of a walk.
 */
#include <functional>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ProjectMgrImpl.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/TextBasics.h"

namespace {

PointAddress Blank() {
    PointAddress a;
    a.Clear();
    return a;
}

// Lowers only the level, which needs the level values to be consecutive. The names below the new
// level stay in the copy and do no harm, because a lookup reads just the fields down to its own
// level.
PointAddress ParentOf(PointAddress a) {
    if (a.level <= kLevelNone) return Blank();
    a.level -= 1;
    return a;
}

// The last part of an address's own dotted text, for a level whose definition is not there.
std::string AddressPart(PointAddress a) {
    char text[64];
    switch (a.level) {
        case kLevelController:
            return a.controllerName;
        case kLevelComm:
            return a.commName;
        case kLevelDevice:
            FormatText(text, sizeof text, "DevAddr(%d)", a.deviceAddress);
            return text;
        case kLevelBlock:
            // A positive number is preferred to the name: number 12 gives "Blk(12)", while number
            // 0 with the name "Pump" gives "Blk(Pump)".
            if (a.blockNumber > 0)
                FormatText(text, sizeof text, "Blk(%d)", a.blockNumber);
            else
                FormatText(text, sizeof text, "Blk(%s)", a.blockName);
            return text;
        default:
            return {};
    }
}

}  // namespace

// Searches in four steps: listed controllers by equal name, nested ones by equal name, then both
// again with cut names allowed. An equal nested name therefore wins over a listed controller that
// matches only when cut. Among several matches in one step the first in list order is taken.
ControllerDef* ProjectMgrImpl::FindController(PointAddress address) {
    // Equal names first; then a longer name whose first characters the address holds.
    for (const bool cutToo : {false, true}) {
        for (const RefHolder<ControllerDef>& c : data_.controllers)
            if (NameMatchesAddress(c->GetName(), address.controllerName, cutToo)) return c.Get();
        for (const RefHolder<ControllerDef>& c : data_.controllers) {
            for (int32_t i = 0; i < c->CommCount(); ++i) {
                CommDef* comm = c->CommAt(i);
                for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
                    // A device may carry a controller of its own, which is not in
                    // data_.controllers and can be reached only through that device.
                    ControllerDef* nested = comm->DeviceAt(d)->GetNestedController();
                    if (nested && NameMatchesAddress(nested->GetName(), address.controllerName, cutToo))
                        return nested;
                }
            }
        }
    }
    return nullptr;
}

// The parent controller comes from FindController, so a comm below a nested controller is found as
// well.
CommDef* ProjectMgrImpl::FindComm(PointAddress address) {
    ControllerDef* controller = FindController(address);
    return controller ? controller->CommAt(controller->IndexOfCommForAddress(address.commName)) : nullptr;
}

DeviceDef* ProjectMgrImpl::FindDevice(PointAddress address) {
    CommDef* comm = FindComm(address);
    return comm ? comm->DeviceAt(comm->IndexOfDeviceByAddress(address.deviceAddress)) : nullptr;
}

// Blocks are sought by name only. An address that carries just a block number gets null here, and
// FormatPath then writes its "Blk(n)" text instead.
FncBlkDef* ProjectMgrImpl::FindBlock(PointAddress address) {
    DeviceDef* device = FindDevice(address);
    if (!device || !address.blockName[0]) return nullptr;
    const int32_t index = device->IndexOfBlockByName(address.blockName);
    if (index < 0) return nullptr;
    BlockHandle block;
    device->BlockAt(&block, index);
    return block.Get();
}

OVDef* ProjectMgrImpl::FindDef(PointAddress address) {
    switch (address.level) {
        case kLevelController:
            return FindController(address);
        case kLevelComm:
            return FindComm(address);
        case kLevelDevice:
            return FindDevice(address);
        case kLevelBlock:
            return FindBlock(address);
        default:
            return nullptr;
    }
}

// Zero is the answer both for a definition that is not there and for one whose flag is zero, so
// callers cannot tell these apart.
uint8_t ProjectMgrImpl::GetDefFlag(PointAddress address) {
    OVDef* def = FindDef(address);
    return def ? def->GetDefFlag() : 0;
}

// Compares with the whole name and covers listed controllers only: no nested ones and no cut
// names, unlike the address lookups.
int32_t ProjectMgrImpl::IndexOfController(const char* name) {
    for (size_t i = 0; i < data_.controllers.size(); ++i)
        if (EqualsText(data_.controllers[i]->GetName(), name)) return static_cast<int32_t>(i);
    return -1;
}

// Any index outside the list gives null. NextSibling counts on this when it asks for the one after
// the last controller.
ControllerDef* ProjectMgrImpl::ControllerAt(int32_t index) {
    if (index < 0 || index >= ControllerCount()) return nullptr;
    return data_.controllers[static_cast<size_t>(index)].Get();
}

// Uses the two passes of FindController but leaves nested controllers out, because the result must
// be an index into data_.controllers.
int32_t ProjectMgrImpl::IndexOfControllerAt(const PointAddress& address) {
    for (const bool cutToo : {false, true})
        for (size_t i = 0; i < data_.controllers.size(); ++i)
            if (NameMatchesAddress(data_.controllers[i]->GetName(), address.controllerName, cutToo))
                return static_cast<int32_t>(i);
    return -1;
}

// Falls back to the address's own text when no controller matches, so a run-time stored under
// exactly that text can still be found.
std::string ProjectMgrImpl::RunTimeKey(const PointAddress& address) {
    ControllerDef* controller = FindController(address);
    return controller ? controller->GetName() : address.controllerName;
}

// Uses find rather than the index operator, so asking for an unknown run-time adds no empty entry
// to the map. The map keeps its reference; the caller gets a plain pointer.
ControllerRT* ProjectMgrImpl::GetControllerRT(PointAddress address) {
    auto it = runtimes_.find(RunTimeKey(address));
    return it == runtimes_.end() ? nullptr : it->second.Get();
}

char* ProjectMgrImpl::FormatPath(char* out, int32_t size, PointAddress address, int32_t stopLevel) {
    // Without room for even the terminator the buffer is handed back untouched.
    if (!out || size <= 0) return out;
    // The text is made whole and then cut to the room there is: the same as appending part by part
    // with the room left.
    std::function<std::string(PointAddress)> text = [&](PointAddress a) -> std::string {
        std::string result;
        // Goes up one level at a time until stopLevel is reached, and that level's part is still
        // included. A device address with stopLevel kLevelController gives
        // "controller.comm.device"; with stopLevel kLevelDevice it gives the device part alone.
        // The dot is added even when the parent's part is empty.
        if (stopLevel < a.level) {
            result = text(ParentOf(a));
            result += ".";
        }
        // Each part is looked up by itself, so a path whose lower levels are gone still shows real
        // names for the upper ones and address text for the rest.
        OVDef* def = FindDef(a);
        if (!def)
            result += AddressPart(a);
        else if (a.level == kLevelDevice)
            result += static_cast<DeviceDef*>(def)->DisplayName(a);
        else
            result += def->GetName();
        return result;
    };
    CopyText(out, static_cast<size_t>(size), text(address).c_str());
    return out;
}

// Starts a walk from a kLevelNone address, which leads to the first listed controller. Blocks have
// no children, so a block address gives a blank one.
PointAddress ProjectMgrImpl::FirstChild(PointAddress parent) {
    switch (parent.level) {
        case kLevelNone: {
            ControllerDef* c = ControllerAt(0);
            return c ? c->MakePointAddress() : Blank();
        }
        case kLevelController: {
            ControllerDef* c = FindController(parent);
            CommDef* comm = c ? c->CommAt(0) : nullptr;
            return comm ? comm->MakePointAddress() : Blank();
        }
        case kLevelComm: {
            CommDef* comm = FindComm(parent);
            DeviceDef* device = comm ? comm->DeviceAt(0) : nullptr;
            PointAddress a = Blank();
            if (device) device->MakePointAddress(&a);
            return a;
        }
        case kLevelDevice: {
            DeviceDef* device = FindDevice(parent);
            PointAddress a = Blank();
            // The address of block 0 is made only when at least one block is counted; otherwise
            // the blank one is returned.
            if (device && device->CountBlocks(63) > 0) device->MakeBlockPointAddress(&a, 0);
            return a;
        }
        default:
            return Blank();
    }
}

// Finds the place of the address among its siblings and makes the address of the next one. It is
// blank after the last sibling, when the address matches nothing, and for block addresses, which
// are not stepped here.
PointAddress ProjectMgrImpl::NextSibling(PointAddress address) {
    switch (address.level) {
        case kLevelController: {
            // Only listed controllers have siblings: an address that matches just a nested
            // controller gets -1 and ends the walk.
            const int32_t index = IndexOfControllerAt(address);
            ControllerDef* next = index < 0 ? nullptr : ControllerAt(index + 1);
            return next ? next->MakePointAddress() : Blank();
        }
        case kLevelComm: {
            ControllerDef* c = FindController(address);
            const int32_t index = c ? c->IndexOfCommForAddress(address.commName) : -1;
            CommDef* next = index < 0 ? nullptr : c->CommAt(index + 1);
            return next ? next->MakePointAddress() : Blank();
        }
        case kLevelDevice: {
            CommDef* comm = FindComm(address);
            const int32_t index = comm ? comm->IndexOfDeviceByAddress(address.deviceAddress) : -1;
            DeviceDef* next = index < 0 ? nullptr : comm->DeviceAt(index + 1);
            PointAddress a = Blank();
            if (next) next->MakePointAddress(&a);
            return a;
        }
        default:
            return Blank();
    }
}
