#pragma once
// Data embedded in the program at build time, found by id and type. Files are embedded with the
// CMake function trelvo_embed_resources (cmake/EmbedResources.cmake), which registers them before
// main runs.

#include <cstdint>

inline constexpr int32_t kResourceTypeRcData = 10;

// Registers bytes that live for the whole process; a later registration of the same id and type
// replaces an earlier one.
void RegisterResource(uint16_t id, int32_t type, const void* data, uint32_t size);

// Registers a resource from a static initialiser.
struct ResourceRegistration {
    ResourceRegistration(uint16_t id, int32_t type, const void* data, uint32_t size) {
        RegisterResource(id, type, data, size);
    }
};

// The bytes of a resource. False with "FindResource Error" when there is none, "SizeofResource
// Error" when it is empty.
bool LoadResourceData(uint16_t id, int32_t type, const void** data, uint32_t* size, const char** err);
