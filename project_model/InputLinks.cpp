/*
 * Walks the controllers, their channels and the devices on them, and collects texts about broken
 * links in that order. An ordinary device has the input pins of its blocks compared with its own
 * block names; a device copy is tested just for having a source device. Nothing here repairs a
 * link.
 */
#include "project_model/InputLinks.h"

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DeviceDef.h"
#include "project_model/FncBlkDef.h"
#include "project_model/ProjectData.h"

namespace {

// Sources are looked up in the same device alone, so a name that exists in another device still
// counts as missing. Two pins with the same missing source give two texts.
void FindMissingSources(DeviceDef* device, const std::string& where, std::vector<std::string>* out) {
    for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
        BlockHandle block;
        device->BlockAt(&block, b);
        if (!block) continue;
        InputPinList pins;
        block->GetInputPins(&pins);
        for (const RefHolder<InputPin>& pin : pins) {
            const std::string source = pin->source;
            // kNoSource marks an input that is not linked; it is tested first so that it is not
            // looked up as a block name.
            if (source == kNoSource || device->IndexOfBlockByName(source.c_str()) >= 0) continue;
            out->push_back("the block \"" + std::string(block->GetName()) + "\" " + where +
                           " takes an input from \"" + source +
                           "\", which is no block of that device: the input reads nothing");
        }
    }
}

}  // namespace

std::vector<std::string> LinksToMissingParts(const ProjectData& data) {
    std::vector<std::string> out;
    for (const RefHolder<ControllerDef>& controller : data.controllers) {
        for (int32_t i = 0; i < controller->CommCount(); ++i) {
            CommDef* comm = controller->CommAt(i);
            // The null test sits in the loop condition, so an absent channel ends this loop at
            // once.
            for (int32_t d = 0; comm && d < comm->DeviceCount(); ++d) {
                DeviceDef* device = comm->DeviceAt(d);
                const std::string where = "\"" + std::string(device->GetName()) + "\" (address " +
                                          std::to_string(device->GetAddress()) + ") on the channel \"" +
                                          comm->GetName() + "\" of the controller \"" +
                                          controller->GetName() + "\"";
                // A copy's blocks are those of the device it copies, which is told of itself; deleting that
                // device leaves a copy of nothing, which the upload would program with no blocks.
                if (auto* copy = dynamic_cast<DeviceDefCopyImpl*>(device)) {
                    if (!copy->ResolvedSource())
                        out.push_back("the device copy " + where + " copies address " +
                                      std::to_string(copy->GetSourceAddress()) +
                                      ", where the channel has no device to copy: the copy has no blocks");
                    continue;
                }
                FindMissingSources(device, "of the device " + where, &out);
            }
        }
    }
    return out;
}
