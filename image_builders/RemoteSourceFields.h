#pragma once
// The numbers of a remote block's source that an image keeps in fewer bits than the model holds: the
// device address and the Modbus function in one byte, the register in 16 bits. A number that does not
// fit its field is refused by the build, with the block and the value named, never cut.

#include <string>

class FncBlkDef;
struct RemoteInput;

// How an image keeps a source's Modbus register: as its number, or as its address (the number less
// one, where the number 0 stands for the address 0xFFFF).
enum class RegisterField { kNumber, kAddress };

struct RemoteSourceFields {
    bool deviceInByte = true;  // the image keeps the source's device address in one byte
    RegisterField registerField = RegisterField::kAddress;
};

// The build error of `block` (named as its device holds it) whose source holds a number its image
// cannot keep; empty when every number fits. The function and register count only for a register
// source (a source kind other than 0).
std::string RemoteSourceRangeError(FncBlkDef* block, const RemoteInput& source, RemoteSourceFields fields);
