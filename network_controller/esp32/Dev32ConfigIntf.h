#pragma once
// The settings side of an ESP32-based device: network, clock, cloud and monitor hosts, e-mail, its
// Modbus line, its address and its password. Get operations answer a record that stays valid until
// the next command of its kind, or null; every operation ends with `err`, which on failure points at
// a text that names the command.

#include <cstdint>

struct ClockSettingsRecord;
struct ComSettingsRecord;
struct EmailSettingsRecord;
struct EthernetSettingsRecord;
struct HostNameRecord;
struct WifiSettingsRecord;

class qdConfigIntf {
public:
    virtual bool SetWifi(const WifiSettingsRecord* record, const char** err) = 0;
    virtual bool SetEthernet(const EthernetSettingsRecord* record, const char** err) = 0;
    virtual const WifiSettingsRecord* GetWifi(const char** err) = 0;
    virtual const EthernetSettingsRecord* GetEthernet(const char** err) = 0;
    virtual bool DoFactoryReset(const char** err) = 0;
    virtual bool SetRTC(uint64_t fileTime, const char** err) = 0;
    // On failure: the FILETIME of 1 January 2000, 00:00:00 UTC.
    virtual uint64_t GetRTC(const char** err) = 0;
    // The same, telling a failed read apart from the fallback date.
    virtual bool GetRTC(uint64_t* fileTime, const char** err) = 0;
    virtual const HostNameRecord* GetUDPCloudHostName(const char** err) = 0;
    virtual bool SetUDPCloudHostName(const HostNameRecord* record, const char** err) = 0;
    virtual const HostNameRecord* GetUDPCloudHistHostName(const char** err) = 0;
    virtual bool SetUDPCloudHistHostName(const HostNameRecord* record, const char** err) = 0;
    virtual bool SetNTPHostName(const HostNameRecord* record, const char** err) = 0;
    virtual bool SetMsgMonHostName(const HostNameRecord* record, const char** err) = 0;
    virtual const HostNameRecord* GetNTPHostName(const char** err) = 0;
    virtual const HostNameRecord* GetMsgMonHostName(const char** err) = 0;
    virtual const ClockSettingsRecord* GetClock(const char** err) = 0;
    virtual bool SetClock(const ClockSettingsRecord* record, const char** err) = 0;
    virtual const EmailSettingsRecord* GetEmailSettings(const char** err) = 0;
    virtual bool SetEmailSettings(const EmailSettingsRecord* record, const char** err) = 0;
    virtual bool SetComSettings(const ComSettingsRecord* record, const char** err) = 0;
    virtual const ComSettingsRecord* GetComSettings(const char** err) = 0;
    virtual bool SetDevAddress(uint32_t address, const char** err) = 0;
    virtual bool GetDevAddress(uint32_t* address, const char** err) = 0;
    // Once the device acknowledged the new password, the transport seals with it.
    virtual bool SetPassword(const HostNameRecord* record, const char** err) = 0;
    virtual const HostNameRecord* GetPassword(const char** err) = 0;

protected:
    ~qdConfigIntf() = default;
};
