#pragma once
// I/O channels to device pin codes, by family, hardware type and I/O kind. A channel that a table does
// not list gives the code 0 (no pin). A negative channel whose code would not fit in its byte gives 0
// too and sets *outOfRange (when given): it names no pin, and the image builders refuse it.

#include <cstdint>
#include <string>

enum class PinKind { kAnalogIn, kAnalogOut, kDigitalIn, kDigitalOut };

// `blockName` matters only for the PIC18 digital outputs on negative channels; `counterOrFrequency`
// marks CI and FI inputs, which have no pin on a negative channel.
uint8_t Pic18PinCode(int32_t hwType, PinKind kind, int32_t channel, const char* blockName = "",
                     bool counterOrFrequency = false, bool* outOfRange = nullptr);
uint8_t DravikPinCode(int32_t hwType, PinKind kind, int32_t channel, bool* outOfRange = nullptr);
// False when the Dravik pin of that channel comes from a table not known here (it is then pin 0).
bool DravikPinKnown(int32_t hwType, PinKind kind, int32_t channel);
uint8_t Dev32PinCode(PinKind kind, int32_t channel, bool* outOfRange = nullptr);
// The build error of a block whose channel names no pin.
std::string PinChannelError(const char* blockName, int32_t channel);
