#pragma once
// trelvo_controller PROJECT [CONTROLLER] [--once | --cycles N] [--interval MS] [--simulate]
// [--history DEVICE-PATH]:
// loads a project, runs its controllers (or only CONTROLLER) as the program would (local ones scan
// their lines, network controllers are reached over their connection) and prints
// the live values of their devices until stopped; with --history it records while it runs and prints
// the device's recorded history at the end.

#include <cstdio>
#include <string>

#include "programs/trelvo_controller/StopSignal.h"

class ControllerRT;
class ControllerDef;

enum ControllerToolExit : int {
    kControllerToolOk = 0,
    kControllerToolFailed = 1,    // the project, the controller or the device could not be had
    kControllerToolBadUsage = 2,  // the command line is wrong
};

struct ControllerToolOptions {
    std::string project;
    std::string controller;  // empty: every controller
    int64_t cycles = -1;     // prints before the tool ends; -1 until stopped
    int32_t intervalMs = 1000;
    std::string historyDevice;  // CONTROLLER/COMM/ADDRESS; empty: no history
    bool simulate = false;      // run the controllers in simulation
};

// Reads the command line into `options`; false, with `error` set, when it is wrong.
bool ParseControllerToolArgs(int argc, const char* const* argv, ControllerToolOptions* options,
                             std::string* error);

// Runs the tool until `stop` is raised or the cycles are done. Values go to `out`, messages to `err`.
int RunControllerTool(const ControllerToolOptions& options, const StopSignal& stop, FILE* out, FILE* err);

// One print of every device of `controller`: a line per device with its blocks' values, and the
// controller's scan cycle times.
void PrintControllerValues(ControllerDef* controller, ControllerRT* runtime, FILE* out);
// The device's history as the controller's recorder holds it: a line per record. False, with
// `error` set, when the request failed.
bool PrintDeviceHistory(ControllerDef* controller, ControllerRT* runtime, const char* comm, int32_t address,
                        FILE* out, std::string* error);

extern const char kControllerToolUsage[];
