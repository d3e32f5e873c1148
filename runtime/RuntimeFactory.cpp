/*
 * Picks the kind of run-time from the controller's mode: remote and ESP modes go to the networked
 * factory, and every other mode gets a local run-time that is configured and started here.
 * Retiring follows the same split, but by the object's actual type.
 */
#include "runtime/RuntimeFactory.h"

#include <cstdlib>
#include <string>

#include "project_model/ControllerDef.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "tools/tools_src/RegistryKey.h"

namespace {
constexpr int32_t kDefaultRecRate = 10;
}  // namespace

RuntimeFactory::RuntimeFactory(ControllerRTFactory* networked, CommRTMaker* ports)
    : networked_(networked), ports_(ports) {}

RefHolder<ControllerRT> RuntimeFactory::CreateControllerRT(ControllerDef* controller) {
    if (!controller) return RefHolder<ControllerRT>();
    const uint32_t mode = controller->GetMode();
    if (mode == kModeRemote || mode == kModeEsp)
        return networked_ ? networked_->CreateControllerRT(controller) : RefHolder<ControllerRT>();
    auto* local = new ControllerRTLocalImpl(ports_);
    RefHolder<ControllerRT> holder(static_cast<ControllerRT*>(local));
    // The definition is applied and the rate set before the recorder starts, so that it starts
    // with both in place.
    local->SyncDef(controller, nullptr);
    local->SetRecordingRate(ReadRecRate(), kNoStampChange, kNoStampChange);
    local->StartRecorder();
    return holder;
}

void RuntimeFactory::RetireControllerRT(ControllerRT* runtime) {
    if (auto* local = dynamic_cast<ControllerRTLocalImpl*>(runtime)) {
        local->Reset();
        return;
    }
    if (networked_) networked_->RetireControllerRT(runtime);
}

// Parsing stops at the first character that is not part of the number: "15s" gives 15, while null
// or "abc" gives 0.
int32_t ParseRecRate(const char* text) {
    return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

int32_t ReadRecRate() {
    // The static is initialised once, even with several threads calling, so a changed registry
    // value takes effect at the next process start. A value that is present but has no digits
    // gives 0, not the default.
    static const int32_t rate = [] {
        try {
            RegistryKey key(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\RecRate");
            std::string text;
            if (key.GetString("RecRate", &text)) return ParseRecRate(text.c_str());
        } catch (const char*) {
            // An unreadable store keeps the default.
        }
        return kDefaultRecRate;
    }();
    return rate;
}
