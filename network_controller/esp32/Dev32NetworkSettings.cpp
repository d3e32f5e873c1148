// Wireless, wired-network, clock and e-mail settings commands of the command interface.

#include "network_controller/esp32/Dev32IntfGetRecord.h"

// The record must not be null: it is dereferenced for encoding before SendRecord is called.
bool Dev32IntfImpl::SetWifi(const WifiSettingsRecord* record, const char** err) {
    return SendRecord(dev32::kSetWifi, dev32rec::EncodeWifiSettings(*record), err);
}
bool Dev32IntfImpl::SetEthernet(const EthernetSettingsRecord* record, const char** err) {
    return SendRecord(dev32::kSetEthernet, dev32rec::EncodeEthernetSettings(*record), err);
}
const WifiSettingsRecord* Dev32IntfImpl::GetWifi(const char** err) {
    return GetStored(dev32::kGetWifi, dev32rec::DecodeWifiSettings, &wifi_, err);
}
// The decoder and the member must be for the same record type; ethernet_ is separate from the
// wifi_ that GetWifi passes.
const EthernetSettingsRecord* Dev32IntfImpl::GetEthernet(const char** err) {
    return GetStored(dev32::kGetEthernet, dev32rec::DecodeEthernetSettings, &ethernet_, err);
}
const ClockSettingsRecord* Dev32IntfImpl::GetClock(const char** err) {
    return GetStored(dev32::kGetClock, dev32rec::DecodeClockSettings, &clock_, err);
}
// Sends the whole record, so a caller changing only the setting byte must fill in the three texts
// as well.
bool Dev32IntfImpl::SetClock(const ClockSettingsRecord* record, const char** err) {
    return SendRecord(dev32::kSetClock, dev32rec::EncodeClockSettings(*record), err);
}
const EmailSettingsRecord* Dev32IntfImpl::GetEmailSettings(const char** err) {
    return GetStored(dev32::kGetEmailSettings, dev32rec::DecodeEmailSettings, &email_, err);
}
// Account and password travel together: to change one, the caller must supply the other too.
bool Dev32IntfImpl::SetEmailSettings(const EmailSettingsRecord* record, const char** err) {
    return SendRecord(dev32::kSetEmailSettings, dev32rec::EncodeEmailSettings(*record), err);
}
