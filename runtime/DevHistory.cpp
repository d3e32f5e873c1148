#include "runtime/DevHistory.h"

#include <atomic>

namespace {
std::atomic<DevHistorySink*> g_sink{nullptr};
}

DevHistorySink* ProcessDevHistory() {
    return g_sink.load();
}

DevHistorySink* SetProcessDevHistory(DevHistorySink* sink) {
    return g_sink.exchange(sink);
}
