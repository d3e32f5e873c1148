#include "tools/tools_src/PeerText.h"

#include <cstring>

std::string PeerText(const void* data, size_t size) {
    if (!data) return std::string();
    const char* text = static_cast<const char*>(data);
    std::string out(text, strnlen(text, size));
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return out;
}

std::string PeerText(const char* text) {
    return text ? PeerText(text, std::strlen(text)) : std::string();
}
