/*
 * One atomic pointer holds the installed sender and starts as null. The accessors replace null
 * with a static sender whose Send calls all fail with a fixed text, so callers get an object they
 * can call without checking.
 */
#include "tools/mail/Emailer.h"

#include <atomic>

#include "tools/tools_src/RegistrySetting.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr const char* kNotInit = "Emailer not Init";

BLANKEmailer& NullSender() {
    static BLANKEmailer sender;
    return sender;
}

std::atomic<Emailer*>& Installed() {
    static std::atomic<Emailer*> sender{nullptr};
    return sender;
}

}  // namespace

bool BLANKEmailer::Send(const char*, const char*, const char*, const char*, const char*, const char*,
                        const char** errorText) {
    if (errorText) *errorText = kNotInit;
    return false;
}

bool BLANKEmailer::Send(const char*, const char*, const char*, const char*, const char*, const char*,
                        const char*, const char** errorText) {
    if (errorText) *errorText = kNotInit;
    return false;
}

Emailer* CurrentEmailer() {
    Emailer* sender = Installed().load();
    return sender ? sender : &NullSender();
}

Emailer* InstallEmailer(Emailer* sender) {
    // The exchange is a single atomic step, so two threads installing at once each get back the
    // sender they really replaced.
    Emailer* previous = Installed().exchange(sender);
    return previous ? previous : &NullSender();
}

std::string ControllerSenderAddress(int serialNumber) {
    const std::string domain = RegistrySettingText(kEmailSettingsKey, "MailDomain", kDefaultMailDomain);
    char address[256];
    // Serial 42 gives "0042@" and the domain; 12345 keeps all five digits, since the width is only
    // a minimum.
    FormatText(address, sizeof address, "%04d@%s", serialNumber, domain.c_str());
    return address;
}
