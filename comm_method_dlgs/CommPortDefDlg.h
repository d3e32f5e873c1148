#pragma once
// A communication method's child dialog as the main dialog sees it, and the main dialog as the child
// dialogs see it.

#include <cstdint>

class CommDef;

class COMMPortDefDlg {
public:
    virtual ~COMMPortDefDlg() = default;
    // Moves the dialog to (x, y) in its parent, gives it the size cx by cy and shows it.
    virtual void ShowAt(int32_t x, int32_t y, int32_t cx, int32_t cy) = 0;
    virtual void Hide() = 0;
    // Shows the settings of the comm definition (null: keeps what it shows).
    virtual void SetCommDef(CommDef* def) = 0;
    // Network-controller dialog only.
    virtual void SetValues(const char* address, uint32_t port, const char* password, const char* connectName,
                           uint8_t viaCloud) = 0;
};

class COMMPortDefDlgParent {
public:
    virtual ~COMMPortDefDlgParent() = default;
    virtual void CommDefModified() = 0;
    virtual void SetKirrelSettings(const char* address, uint32_t port, const char* password,
                                   const char* connectName, uint8_t viaCloud) = 0;
};

// The resources of the four child dialogs.
inline constexpr uint32_t kSerialDlgId = 154;
inline constexpr uint32_t kGatewayDlgId = 559;
inline constexpr uint32_t kServerGatewayDlgId = 563;
inline constexpr uint32_t kKirrelDlgId = 578;

// The static control of each child dialog that shows the method's icon, and the icons.
inline constexpr uint32_t kCommDlgIconId = 1108;
inline constexpr int32_t kSerialIcon = 2001;
inline constexpr int32_t kGatewayIcon = 1;
inline constexpr int32_t kServerGatewayIcon = 2105;
inline constexpr int32_t kKirrelIcon = 2106;

// Registers the child dialogs' templates once.
void RegisterCommDlgTemplates();
