#pragma once
// Downloads the cloud history of one device on a thread of its own, so that a controller run-time
// can ask its controller meanwhile. One request at a time: a request made while another is being
// fetched replaces it, and the thread fetches again for the newest one (the older result is dropped).

#include <cstdint>

#include "project_model/PointAddress.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/NameList.h"

inline constexpr uint32_t kCloudHistResultWaitMs = 60000;
inline constexpr uint32_t kCloudHistFetchStopWaitMs = 5000;

class CloudHistAsyncFetch {
public:
    virtual ~CloudHistAsyncFetch() = default;
    // Returns at once; the points list is copied.
    virtual void InitiateHistDataFetch(PointAddress address, uint64_t from, uint64_t to, uint32_t interval,
                                       const NameList* points) = 0;
    // The history blob of the newest request (the caller owns it), waiting up to 60 s for it; null when
    // the fetch failed, took too long, was already handed out, or nothing was asked.
    virtual Blob* GetHistData() = 0;
    // A fetch under way completes; its result stays here until replaced.
    virtual void CancelHistDataFetch() = 0;
};

// Fetch threads still running, also those whose owner gave up waiting for them; waits up to the
// time for none to be left (a program ending, a test). True when none is left.
bool WaitForCloudHistFetchThreads(uint32_t timeoutMs);

// Names of at most 255 characters are kept. The thread starts at once.
CloudHistAsyncFetch* CreateCloudHistAsyncFetch(const char* accountName, const char* cloudHistName,
                                               const char* server);
