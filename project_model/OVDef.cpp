/*
 * Stores and loads the name and flag that definitions share, as one record that is read back in
 * the order it was written.
 */
#include "project_model/OVDef.h"

#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/vlString.h"

namespace {
constexpr uint32_t kOVDefVersion = 101;
}  // namespace

void OVDef::SetName(const char* text) {
    CopyField(name, text);
}

void OVDef::SaveOVDef(pStreamW* parent) const {
    pStreamWChild w(parent, kOVDefRecordType, kOVDefVersion);
    vlString(name).Write(&w);
    w.WriteU8(flag);
}

void OVDef::LoadOVDef(pStreamR* parent) {
    pStreamR r = OpenRecordOfType(parent, kOVDefRecordType, "a name record");
    if (r.Version() >= 101) {
        vlString text(&r);
        CopyField(name, text.Text());
    } else {
        ReadFixedText(r, name);
    }
    // The flag byte follows the name in both layouts, so one read after the branch serves either
    // version.
    r.Read8(&flag);
}
