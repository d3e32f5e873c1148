#pragma once
// The network-controller child dialog: address or connect name, port, password and the cloud switch,
// every change reported to the main dialog; "Find" lists the controllers that answer on the local
// network and fills the fields from the one the user picks.

#include <string>
#include <vector>

#include "comm_method_dlgs/CommPortDlgs.h"
#include "forms/forms_src/BackgroundCall.h"

inline constexpr uint32_t kKirrelAddressId = 1332;
inline constexpr uint32_t kKirrelConnectNameId = 1333;
inline constexpr uint32_t kKirrelPortId = 1136;
inline constexpr uint32_t kKirrelPasswordId = 1401;
inline constexpr uint32_t kKirrelCloudId = 1050;
inline constexpr uint32_t kKirrelFindId = 1023;

// One answer of a device search: the sender's address, the identity's number and its type word
// (low byte: hardware code).
struct FinderRecord {
    char address[32] = {};
    uint32_t number = 0;
    uint32_t typeWord = 0;
};

// The device search the "Find" button runs: fills `out`, sets `error` to a text about the search.
using DeviceFinderFn = bool (*)(std::vector<FinderRecord>* out, std::string* error);
// Installs the search (null: none); returns the previous one. Without one "Find" says so.
DeviceFinderFn SetDeviceFinder(DeviceFinderFn finder);

class CommDlgKirrelE : public CommDlgBase {
public:
    CommDlgKirrelE(Form* parentForm, COMMPortDefDlgParent* parent);
    void SetCommDef(CommDef* def) override;
    void SetValues(const char* address, uint32_t port, const char* password, const char* connectName,
                   uint8_t viaCloud) override;
    bool ItemChange(uint32_t id, FormValue& value, int32_t index) override;
    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override;
    bool Action(uint32_t id) override;

    void ShowValues();

private:
    void Report();
    // The search waits for answers on a worker thread; the list of what answered follows on the
    // window's thread.
    void FindDevices();
    void ChooseFoundDevice(const std::vector<FinderRecord>& records, const std::string& error);

    char address_[256] = {};
    char connectName_[256] = {};
    char password_[256] = {};
    uint32_t port_ = 5002;
    uint8_t viaCloud_ = 0;
    BackgroundCall search_;
};
