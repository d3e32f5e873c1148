#include "runtime/sim/SimEmailBlock.h"

#include <cstring>

#include "project_model/DataBlocks.h"
#include "project_model/DeviceDef.h"
#include "tools/mail/Emailer.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TextUtils.h"

EMSimBlkImpl::EMSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<EMFncBlkDef*>(site.Def());
    inputIndex_ = site.BlockIndex(def->trigger);
    edge_ = def->param;
    last_ = edge_ == 0;
    message_.assign(def->message, strnlen(def->message, sizeof def->message));
    recipients_.assign(def->recipients, strnlen(def->recipients, 255));
    subject_.assign(def->subject, strnlen(def->subject, 255));
    sender_ = ControllerSenderAddress(0);
    // Only the blocks that have a slot in the value array can be filled in.
    for (int32_t j = 0; j < site.SlotCount(); ++j) {
        BlockHandle block;
        site.Device()->BlockAt(&block, j);
        Placeholder p;
        if (block) {
            p.mark = std::string("%") + block->GetName();
            p.digital = block->IsDigital();
            p.format = block->valueFormat;
        }
        blocks_.push_back(std::move(p));
    }
}

std::string EMSimBlkImpl::Compose(const float* values) const {
    // The message is built in its own buffer and cut to the template's length + 256 characters.
    const size_t limit = message_.size() + 256;
    std::string text = message_;
    for (size_t j = 0; j < blocks_.size(); ++j) {
        const Placeholder& p = blocks_[j];
        if (p.mark.size() < 2) continue;
        const float v = values[j];
        char valueText[64];
        if (p.digital)
            CopyText(valueText, v == 0.0f ? "OFF" : "ON");
        else
            p.format.FormatValue(valueText, !p.format.states.empty(), v);
        const std::string inserted = std::string(" ") + valueText + " " + p.format.units + " ";
        // The search goes on after the inserted text, so a value or unit holding the mark stays.
        for (size_t at = text.find(p.mark); at != std::string::npos; at = text.find(p.mark, at)) {
            std::string next = text.substr(0, at) + inserted + text.substr(at + p.mark.size());
            if (next.size() > limit) next.resize(limit);
            text = std::move(next);
            at += inserted.size();
            if (at >= text.size()) break;
        }
    }
    return text;
}

void EMSimBlkImpl::Send(const float* values) {
    const std::string text = UrlEncode(Compose(values).c_str());
    const std::string recipients = UrlEncode(recipients_.c_str());
    const std::string sender = UrlEncode(sender_.c_str());
    const std::string subject = UrlEncode(subject_.c_str());
    const char* error = "";
    if (CurrentEmailer()->Send(text.c_str(), recipients.c_str(), sender.c_str(), subject.c_str(), "EMBLK",
                               sender_.c_str(), &error)) {
        value_ = values[index_] + 1.0f;
        return;
    }
    PostMsg(kMsgError, "EMAIL Error%s", error ? error : "");
}

bool EMSimBlkImpl::Step(float* values) {
    if (inputIndex_ >= 0) {
        // NaN counts as on; a value not computed yet as off, so a fresh image sends nothing.
        const float v = values[inputIndex_];
        const bool on = !IsSimNoValue(v) && v != 0.0f;
        const bool trigger = edge_ == 0 ? on && !last_ : last_ && !on;
        last_ = on;
        if (trigger) Send(values);
    }
    return WriteValue(values);
}
