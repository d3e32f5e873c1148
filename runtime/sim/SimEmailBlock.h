#pragma once
// The e-mail block (EM): when its input block turns on (or off, by the edge chosen) it fills the values
// of the device's blocks into its message template and hands the message to the process-wide sender.
// Its value counts the messages the sender took.

#include <string>
#include <vector>

#include "project_model/ValueFormat.h"
#include "runtime/sim/SimBlockSite.h"

class EMSimBlkImpl : public SimComputingBlk {
public:
    explicit EMSimBlkImpl(const SimBlockSite& site);

    // The message for the values now in `values`, before encoding.
    std::string Compose(const float* values) const;

protected:
    bool Step(float* values) override;

private:
    // What the message needs of one block of the device, taken when the block is built.
    struct Placeholder {
        std::string mark;  // "%" and the block's name
        bool digital = false;
        ValueFormat format;
    };
    void Send(const float* values);

    int32_t inputIndex_ = -1;
    uint32_t edge_ = 0;
    bool last_ = false;
    std::string message_;
    std::string recipients_;
    std::string sender_;
    std::string subject_;
    std::vector<Placeholder> blocks_;
};
