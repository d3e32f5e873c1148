#pragma once
// The sensor curves of the analog inputs of input kinds 12, 13 and 14, shared by the PIC18 and DEV32 images.

#include <vector>

struct CurvePoint {
    float raw;
    float value;
};

// Group 0 serves hardware type 19, group 1 every other type; number = input kind less 12 (0..2).
const std::vector<CurvePoint>& SensorCurve(int group, int number);
