#pragma once
// The child devices of one ESP32 controller over its Modbus pass-through. The device operations run on
// the caller's thread; the program and flash jobs run one step per pass on this object's thread.

#include <atomic>
#include <memory>
#include <mutex>

#include "device_access/OVProgrammer.h"
#include "network_controller/esp32/ESPChildDevs.h"
#include "runtime/DeviceFlashMgr.h"
#include "tools/tools_src/CThread.h"

class ESPChildDevsImpl : public ESPChildDevs, public CThread {
public:
    // `net` (the controller's pass-through) is not owned and must outlive this object.
    explicit ESPChildDevsImpl(ovNet* net);
    // Asks a running job to stop after its current step and waits for it, before the programmer and
    // the flasher it steps go away.
    ~ESPChildDevsImpl() override;

    bool SetValue(int32_t address, uint8_t index, float value, const char** error) override;
    bool IdentScan(const PointNamePath& commPath, int32_t address, DevIdent* ident,
                   const char** error) override;
    bool MBTransaction(const PointNamePath& commPath, int32_t address, const uint8_t* pdu, int32_t length,
                       MBResult** result, uint8_t expectReply, const char** error) override;
    bool DeviceReset(const PointNamePath& commPath, int32_t address, const char** error) override;
    bool ReadRTC(int32_t address, SYSTEMTIME* time, const char** error) override;
    bool WriteRTC(int32_t address, SYSTEMTIME time, const char** error) override;
    bool ClearNV(int32_t address, const char** error) override;
    bool ChangeAddress(const PointNamePath& addressPath, uint8_t newAddress, const char** error) override;
    bool GetPreconfig(int32_t address, uint8_t* record, const char** error) override;
    bool StartProgramUpload(int32_t address, AsyncProgressMonitor* monitor, HwProgBuf* image,
                            const char** error) override;
    bool StartFlash(int32_t address, AsyncProgressMonitor* monitor, const uint8_t* data, uint32_t size,
                    const char** error) override;

    // One step of the running job; 0 ends the thread.
    uint32_t Run() override;

private:
    uint32_t FlashStep();
    uint32_t ProgramStep();
    // A job about to start first ends the one still running; false when it would not end.
    bool EndRunningJob(const char** error);

    ovNet* net_;
    // Two starts at once would both end the running job and both set up the next one.
    std::mutex startLock_;
    // Written by a start while no job thread runs, then only by the job thread.
    int32_t jobIndex_ = 0;
    int32_t jobCount_ = 0;
    std::unique_ptr<OVProgrammer> programmer_;
    AsyncProgressMonitor* monitor_ = nullptr;
    DeviceFlashMgr flasher_;
    uint8_t flashMode_ = 0;
};
