// Status reads of the command interface.

#include "network_controller/esp32/Dev32IntfGetRecord.h"

// The result points to a record kept in the interface, which a later command can replace; threads
// sharing the interface should copy it through CopyReplyRecord, which holds the command lock
// meanwhile.
const HeapStatusRecord* Dev32IntfImpl::GetHeapStatus(const char** err) {
    return GetStored(dev32::kGetHeapStatus, dev32rec::DecodeHeapStatus, &heapStatus_, err);
}
const NetStatusRecord* Dev32IntfImpl::GetWifiStatus(const char** err) {
    return GetStored(dev32::kGetWifiStatus, dev32rec::DecodeNetStatus, &wifiStatus_, err);
}
// Shares its decoder with the Wi-Fi status but has its own record, so reading one leaves the
// other's result in place.
const NetStatusRecord* Dev32IntfImpl::GetEthernetStatus(const char** err) {
    return GetStored(dev32::kGetEthernetStatus, dev32rec::DecodeNetStatus, &ethernetStatus_, err);
}
const TextStatusRecord* Dev32IntfImpl::GetFactoryStatus(const char** err) {
    return GetStored(dev32::kGetFactoryStatus, dev32rec::DecodeTextStatus, &factoryStatus_, err);
}
const TextStatusRecord* Dev32IntfImpl::GetApplicationStatus(const char** err) {
    return GetStored(dev32::kGetApplicationStatus, dev32rec::DecodeTextStatus, &applicationStatus_, err);
}
const CloudStatusRecord* Dev32IntfImpl::GetCloudStatus(const char** err) {
    return GetStored(dev32::kGetCloudStatus, dev32rec::DecodeCloudStatus, &cloudStatus_, err);
}
// Only allStatus_ is handed over to be filled, not the records of the single status reads above.
const AllStatusRecord* Dev32IntfImpl::GetAllStatus(const char** err) {
    return GetStored(dev32::kGetAllStatus, dev32rec::DecodeAllStatus, &allStatus_, err);
}
