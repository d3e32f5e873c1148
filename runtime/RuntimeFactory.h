#pragma once
// The factory through which the project manager has run-times made: a local run-time for a
// controller run in this process (and for every simulated one), the networked controllers' run-times
// from the factory that subsystem hands in.

#include <cstdint>

#include "project_model/ControllerRT.h"

class CommRTMaker;

class RuntimeFactory : public ControllerRTFactory {
public:
    // `networked` makes remote and ESP32-based run-times (null: they get none); `ports` makes the comm
    // run-times of local controllers (not null; the programs hand in this build's). Both must outlive
    // the factory.
    RuntimeFactory(ControllerRTFactory* networked, CommRTMaker* ports);

    // Applies the definition, the registry's record rate and starts the recorder.
    RefHolder<ControllerRT> CreateControllerRT(ControllerDef* controller) override;
    // Stops a local run-time's scanners and releases its ports before a run-time replaces it.
    void RetireControllerRT(ControllerRT* runtime) override;

private:
    ControllerRTFactory* networked_;
    CommRTMaker* ports_;
};

// The record rate from the registry value "RecRate" (a text) of SOFTWARE\Quendrix\Ovelta\RecRate; 10
// when it is missing; read once per process.
int32_t ReadRecRate();
// Parses a "RecRate" text as the C library does: blanks and a sign allowed, 0 without digits.
int32_t ParseRecRate(const char* text);
