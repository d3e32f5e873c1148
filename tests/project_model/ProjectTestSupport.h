#pragma once
// Shared pieces of the project file and project manager tests: a temporary folder that is also the
// program's own folder, a run-time factory that records what it made, and generated projects.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/ControllerRT.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectData.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tests/support/runtime/StubControllerRT.h"

namespace projecttest {

// A fresh folder for the test; $TRELVO_HOME points into it while the test runs, so that backup
// copies go to <folder>/home/PrjBck.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/projecttestXXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
        std::filesystem::create_directories(path_ + "/home");
        const char* old = std::getenv("TRELVO_HOME");
        hadHome_ = old != nullptr;
        if (old) oldHome_ = old;
        setenv("TRELVO_HOME", (path_ + "/home").c_str(), 1);
    }
    ~TempFolder() {
        if (hadHome_)
            setenv("TRELVO_HOME", oldHome_.c_str(), 1);
        else
            unsetenv("TRELVO_HOME");
        std::filesystem::remove_all(path_);
    }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    std::string Backups() const { return path_ + "/home/PrjBck"; }
    const std::string& Root() const { return path_; }

private:
    std::string path_;
    std::string oldHome_;
    bool hadHome_ = false;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file below `folder`, relative to it.
inline std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> out;
    if (!std::filesystem::exists(folder)) return out;
    for (auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), folder).string());
    return out;
}

// Writes its channels' devices also as a nested controller, as no program file does.
class DevicesEvenWhenNested : public ControllerDefImpl {
public:
    using ControllerDefImpl::ControllerDefImpl;
    void Save(pStreamW* parent, bool) override { ControllerDefImpl::Save(parent, true); }
};

// Puts into `comm` a device with a controller whose channel holds such a device again, `levels`
// controllers deep; the controllers are returned (the devices do not own them).
inline std::vector<std::unique_ptr<ControllerDef>> NestControllers(CommDef* comm, int levels) {
    std::vector<std::unique_ptr<ControllerDef>> controllers;
    auto* device = new DeviceDefImpl(28, "Esp", 3, 0);
    comm->InsertDevice(DeviceHandle(device), -1);
    for (int level = 0; level < levels; ++level) {
        auto& nested = controllers.emplace_back(new DevicesEvenWhenNested(kModeEsp, 0, "Esp"));
        nested->AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, "Inner")), -1);
        device->SetNestedController(nested.get());
        device = new DeviceDefImpl(28, "Child", 1, 0);
        nested->CommAt(0)->InsertDevice(DeviceHandle(device), -1);
    }
    return controllers;
}

class RecordingRT : public rttest::StubControllerRT {
public:
    RecordingRT(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
    ~RecordingRT() override { log_->push_back("released " + name_); }
    const std::string& Name() const { return name_; }

private:
    std::vector<std::string>* log_;
    std::string name_;
};

// Makes a recording run-time per controller and logs every creation and release in order.
class RecordingFactory : public ControllerRTFactory {
public:
    RefHolder<ControllerRT> CreateControllerRT(ControllerDef* controller) override {
        log.push_back(std::string("created ") + controller->GetName());
        return RefHolder<ControllerRT>(new RecordingRT(&log, controller->GetName()));
    }
    void RetireControllerRT(ControllerRT* runtime) override {
        log.push_back("retired " + static_cast<RecordingRT*>(runtime)->Name());
    }
    std::vector<std::string> log;
};

}  // namespace projecttest
