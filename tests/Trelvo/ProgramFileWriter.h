#pragma once
// Program files for the upload tests: record 3025 wrapping the image of a project whose controller
// holds one channel ("Line1") of the given devices.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "tests/support/records/RecordBuilder.h"

namespace trelvotest {

// The project file image of one controller with one channel of `devices`.
inline std::vector<uint8_t> ProjectImage(std::vector<DeviceHandle> devices,
                                         const char* controller = "DefaultController") {
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    std::unique_ptr<ControllerDef> c(CreateDefaultController(kModeLocal, 0, controller));
    CommHandle comm(new CommDefImpl(kPortSerial, 0, "Line1"));
    c->AddComm(comm, -1);
    for (DeviceHandle& d : devices) comm->InsertDevice(d, -1);
    project->AddController(c.release());
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    project->SaveToBuffer(&bytes, &length);
    std::vector<uint8_t> image(bytes, bytes + length);
    delete[] bytes;
    return image;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A project file image wrapped as a program file (record `type`, `version`).
inline void WrapProjectImage(const std::string& path, const std::vector<uint8_t>& image, uint32_t type = 3025,
                             uint32_t version = 100) {
    testrec::RecordBuilder record;
    record.Begin(type, version).I32(static_cast<int32_t>(image.size())).Raw(image).End();
    WriteBytes(path, record.Bytes());
}

inline void WriteProgramFile(const std::string& path, std::vector<DeviceHandle> devices,
                             const char* controller = "DefaultController", uint32_t type = 3025,
                             uint32_t version = 100) {
    WrapProjectImage(path, ProjectImage(std::move(devices), controller), type, version);
}

}  // namespace trelvotest
