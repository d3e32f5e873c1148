#pragma once
// The network controller's program side: a small table of named function blocks with values and
// auto/manual bits, the scan state of the devices behind it, recording settings and the recorded
// points, a history reply, and the program image received frame by frame. The tests read what it
// was sent and change what it answers.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fieldsim/NetCtlSim.h"

namespace fieldsim {

class NetCtlBlocks {
public:
    NetCtlBlocks();
    // Adds the answers to commands 0x1000 to 0x1020 (but 0x1019) to `handlers`; they use this
    // object, which must outlive them.
    void Install(std::map<uint32_t, NetCtlSim::Handler>* handlers);

    // A block is found by its name or by its index in the table.
    void SetBlock(const std::string& name, float value);
    float Block(const std::string& name) const;
    // The largest image frame the controller accepts (4096 unless changed; 0 plays a broken one).
    void SetFrameSize(uint32_t bytes);
    // The payload of the history reply (an empty history blob unless changed).
    void SetHistory(std::vector<uint8_t> blob);
    // The image installed by the last completed upload (empty after ClearProg), the frame sizes in
    // which it came, and whether it was confirmed.
    std::vector<uint8_t> Image() const;
    std::vector<uint32_t> FrameSizes() const;
    bool Confirmed() const;
    // The payload of the last request with this command code.
    std::vector<uint8_t> LastRequest(uint32_t command) const;

private:
    struct BlockEntry {
        std::string name;
        float value;
        bool manual;
    };
    struct ScanState {
        uint8_t on;
        uint64_t stamp;
    };
    using Bytes = std::vector<uint8_t>;
    // Each answers under the lock: false when the request is not what the controller reads.
    bool Answer(const NetFrame& request, NetFrame* reply);
    bool Values(const NetFrame& request, NetFrame* reply);
    bool Recording(const NetFrame& request, NetFrame* reply);
    bool Devices(const NetFrame& request, NetFrame* reply);
    bool ImageCommand(const NetFrame& request, NetFrame* reply);
    struct ProgramInfo {
        bool present = false;
        uint64_t id = 0;
        std::string project, device, version;
    };
    int FindBlock(const std::string& name) const;
    // What the installed image says of itself; nothing when it is too short to say.
    ProgramInfo Installed() const;
    Bytes ImageInfo() const;

    mutable std::mutex lock_;
    std::vector<BlockEntry> blocks_;
    std::map<std::string, ScanState> scans_;
    std::map<uint32_t, Bytes> lastRequests_;
    Bytes recordingSettings_;
    Bytes recList_;
    Bytes history_;
    uint8_t recording_ = 0;
    uint64_t lastHistSend_ = 0;
    uint32_t frameSize_ = 4096;
    // The upload in progress and the image installed.
    uint32_t expectedSize_ = 0;
    Bytes incoming_;
    std::vector<uint32_t> incomingFrames_;
    bool uploading_ = false;
    Bytes image_;
    std::vector<uint32_t> frames_;
    bool confirmed_ = false;
};

}  // namespace fieldsim
