#pragma once
// Reads values out of a JSON text by dotted path ("data.[1].value": members by name without case,
// "[n]" an array element; double quotes group a name that holds dots). Parsing is cJSON's.

#include <cstddef>
#include <cstdint>

class JsonInterpreter {
public:
    virtual ~JsonInterpreter() = default;
    // Each fails when the text did not parse ("Parse error:: not valid json") or the path finds no
    // value of that kind; *err then points at the object's error text.
    virtual bool GetString(const char* path, char* buf, int32_t size, const char** err) = 0;
    virtual bool GetBool(const char* path, bool* out, const char** err) = 0;
    virtual bool GetInteger(const char* path, int32_t* out, const char** err) = 0;
    virtual bool GetFloat(const char* path, float* out, const char** err) = 0;
    virtual bool GetDouble(const char* path, double* out, const char** err) = 0;
};

// Always an object; null text parses as nothing. The text must be one JSON value, with nothing after
// it but whitespace (space, tab, line feed, carriage return); anything else there (a second value, a
// NUL byte and more) makes the whole text not valid.
JsonInterpreter* CreateJsonInterpreter(const char* text);
// The same for `length` bytes, which may hold NUL bytes.
JsonInterpreter* CreateJsonInterpreter(const char* text, size_t length);
