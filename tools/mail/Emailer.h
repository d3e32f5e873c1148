#pragma once
// The process-wide e-mail sender. The program installs none, so the null sender refuses every message;
// a site that sends mail installs its own sender (which keeps its credentials to itself).

#include <string>

class Emailer {
public:
    virtual ~Emailer() = default;
    // What the e-mail block hands over, in this order: the message, the recipients and the sender
    // (URL-encoded), the subject (URL-encoded), the kind of block that sends ("EMBLK") and the sender as
    // plain text. False with *errorText saying why the message was not taken.
    virtual bool Send(const char* message, const char* recipients, const char* sender, const char* subject,
                      const char* kind, const char* plainSender, const char** errorText) = 0;
    // The form with one more text; nothing in the program uses it.
    virtual bool Send(const char* a1, const char* a2, const char* a3, const char* a4, const char* a5,
                      const char* a6, const char* a7, const char** errorText) = 0;
};

class BLANKEmailer : public Emailer {
public:
    bool Send(const char*, const char*, const char*, const char*, const char*, const char*,
              const char** errorText) override;
    bool Send(const char*, const char*, const char*, const char*, const char*, const char*, const char*,
              const char** errorText) override;
};

// The sender in use: the null sender unless one was installed.
Emailer* CurrentEmailer();
// Installs `sender` (null puts the null sender back) and returns the one it replaces. The sender must
// stay alive while simulated devices may still send through it.
Emailer* InstallEmailer(Emailer* sender);

inline constexpr const char* kEmailSettingsKey = "SOFTWARE\\Quendrix\\Ovelta\\Email";
inline constexpr const char* kDefaultMailDomain = "quendrix.com";
// The address controllers send from: the controller serial number in four digits at the mail domain
// of the setting "MailDomain" (read on every call, so a changed store takes effect on the next block).
std::string ControllerSenderAddress(int serialNumber = 0);
