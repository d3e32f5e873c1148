#pragma once
// The status and identity side of an ESP32-based device. Reads answer a record that stays valid
// until the next command of its kind, or null with `err` pointing at why.

struct AliveStatusRecord;
struct AllStatusRecord;
struct CloudStatusRecord;
struct DevIDRecord;
struct HeapStatusRecord;
struct NetStatusRecord;
struct TextStatusRecord;

class qdStatusIntf {
public:
    virtual const HeapStatusRecord* GetHeapStatus(const char** err) = 0;
    virtual const NetStatusRecord* GetWifiStatus(const char** err) = 0;
    virtual const NetStatusRecord* GetEthernetStatus(const char** err) = 0;
    virtual const TextStatusRecord* GetFactoryStatus(const char** err) = 0;
    virtual const TextStatusRecord* GetApplicationStatus(const char** err) = 0;
    virtual const AliveStatusRecord* GetESP32AliveStatus(const char** err) = 0;
    virtual const CloudStatusRecord* GetCloudStatus(const char** err) = 0;
    // Sends nothing; null when the device has no spare status.
    virtual const void* GetSpareStatus() = 0;
    // Devices that cannot answer all status at once keep this refusal.
    virtual const AllStatusRecord* GetAllStatus(const char** err) {
        if (err) *err = "Not Implemented";
        return nullptr;
    }
    // Sends the text with its NUL.
    virtual bool ResetDevice(const char* text, const char** err) = 0;
    virtual bool FactoryBootloader(const char** err) = 0;

protected:
    ~qdStatusIntf() = default;
};

class qdDevIDIntf {
public:
    virtual const DevIDRecord* GetDevID(const char** err) = 0;
    virtual bool SetDevID(const DevIDRecord* record, const char** err) = 0;
    virtual const char* GetCloudName(const char** err) = 0;

protected:
    ~qdDevIDIntf() = default;
};
