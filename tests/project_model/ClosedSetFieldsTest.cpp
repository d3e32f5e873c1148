// Fields that hold one of a closed set of values (hardware type, controller mode, device mode, port kind,
// register mode): every value of the set loads clean, and a value outside it, which no file the program
// writes holds, is damage that names the record and the value, so the tools and the upload refuse it.

#include <gmock/gmock.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "tests/support/projectgen/ProjectGen.h"

namespace {

using ::testing::HasSubstr;

struct Fields {
    uint32_t controllerMode = kModeLocal;
    uint32_t portKind = kPortSerial;
    int32_t hwType = 20;
    int32_t deviceMode = 1;
    int32_t copyMode = 0;
    uint32_t registerMode = 0;
};

// A controller "Plant" with the channel "Line1", on it the device "Dev" (address 1) with the block
// "Set" and the copy "Twin" (address 2) of it, holding `f`, as the model writes them.
std::vector<uint8_t> ProjectHolding(const Fields& f) {
    projectgen::DeterministicModel sameBytesEveryRun;
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    ControllerDef* plant = project->AddController(CreateDefaultController(f.controllerMode, 0, "Plant"));
    CommHandle line(new CommDefImpl(f.portKind, 0, "Line1"));
    plant->AddComm(line, -1);
    DeviceHandle device(new DeviceDefImpl(f.hwType, "Dev", 1, 0));
    device->SetModeQuiet(f.deviceMode);
    BlockHandle block(CreateNewFncBlkDef(kBlockAV, "Set"));
    block->regMode = f.registerMode;
    device->AddBlock(block);
    line->InsertDevice(device, -1);
    DeviceHandle copy(new DeviceDefCopyImpl("Twin", 1, 2));
    copy->SetModeQuiet(f.copyMode);
    line->InsertDevice(copy, -1);
    return projectgen::SavedBytes(project.get());
}

// The load's damage: what the upload refuses on and the tools print.
std::vector<std::string> DamageOf(const Fields& f) {
    const std::vector<uint8_t> bytes = ProjectHolding(f);
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    const char* error = nullptr;
    if (!project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error))
        return {std::string("not loaded: ") + error};
    return project->LoadDamage();
}

struct Case {
    const char* field;
    void (*set)(Fields*, int64_t);
    std::vector<int64_t> inSet;
    std::vector<int64_t> outside;
    const char* says;         // before the value
    const char* which;        // after it
    bool isUnsigned = false;  // the 32 bits are told as an unsigned number, else as a signed one
};

TEST(ClosedSetFields, EveryValueOfTheSetLoadsAndAValueOutsideItIsDamageNamingRecordAndValue) {
    const Case cases[] = {
        {"hardware type",
         [](Fields* f, int64_t v) { f->hwType = static_cast<int32_t>(v); },
         {0, 3, 20, 21, 26, 29, 30, 999},
         {-1, 31, 998, 1000, INT32_MIN, INT32_MIN + 20},
         "the device \"Dev\" (record 3001) holds the hardware type ",
         ", which is not one of the hardware types 0 to 30 and 999"},
        {"controller mode",
         [](Fields* f, int64_t v) { f->controllerMode = static_cast<uint32_t>(v); },
         {0, 1, 2},
         {3, 16777217, UINT32_MAX},
         "the controller \"Plant\" (record 3003) holds the mode ",
         ", which is not 0 (remote), 1 (local) or 2 (ESP32-based)",
         true},
        {"device mode",
         [](Fields* f, int64_t v) { f->deviceMode = static_cast<int32_t>(v); },
         {0, 1, 2},
         {3, -1, 256},
         "the device \"Dev\" (record 3001) holds the mode ",
         ", which is not 0 (scanned on request), 1 (scanned always) or 2 (not scanned)"},
        {"device copy mode",
         [](Fields* f, int64_t v) { f->copyMode = static_cast<int32_t>(v); },
         {0, 1, 2},
         {3, INT32_MIN},
         "the device copy \"Twin\" (record 3021) holds the mode ",
         ", which is not 0 (scanned on request), 1 (scanned always) or 2 (not scanned)"},
        {"port kind",
         [](Fields* f, int64_t v) { f->portKind = static_cast<uint32_t>(v); },
         {0, 1, 2, 3, 4, 5},
         {6, 0x80000000u, UINT32_MAX},
         "a channel's port (record 5000) holds the port kind ",
         ", which is not one of the kinds 0 to 5",
         true},
        {"register mode",
         [](Fields* f, int64_t v) { f->registerMode = static_cast<uint32_t>(v); },
         {0, 1},
         {2, 0x80000000u},
         "the block \"Set\" (record 1007) holds the register mode ",
         ", which is not 0 (one register) or 1 (two)",
         true},
    };
    for (const Case& c : cases) {
        for (int64_t value : c.inSet) {
            SCOPED_TRACE(std::string(c.field) + " " + std::to_string(value));
            Fields f;
            c.set(&f, value);
            EXPECT_THAT(DamageOf(f), ::testing::IsEmpty());
        }
        for (int64_t value : c.outside) {
            SCOPED_TRACE(std::string(c.field) + " " + std::to_string(value));
            Fields f;
            c.set(&f, value);
            const std::vector<std::string> damage = DamageOf(f);
            EXPECT_EQ(damage.size(), 1u) << ::testing::PrintToString(damage);
            if (damage.empty()) continue;
            const std::string stored = c.isUnsigned ? std::to_string(static_cast<uint32_t>(value))
                                                    : std::to_string(static_cast<int32_t>(value));
            EXPECT_THAT(damage.front(), HasSubstr(c.says + stored + c.which));
        }
    }
}

}  // namespace
