#pragma once
// What the run-times of controllers reached over the network share: the history request, which joins
// the controller's own recent history with the older history the cloud keeps, the three cloud-history
// names it needs, and the lock the subclasses take around their controller requests.
//
// Lock order: the base lock first, then whatever a subclass locks for one request (the remote
// run-time's request and client locks, the Dev32 interface's command lock). No subclass takes the
// base lock while it holds one of its own. The wait for the cloud's history is made outside the
// base lock, so a slow cloud server holds up no controller request.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "project_model/ControllerRT.h"
#include "runtime/ControllerStatus.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/RecordStream.h"

class CloudHistAsyncFetch;

// The controller's history covers a request that starts no further back than this.
inline constexpr double kControllerHistSeconds = 1800.0;
// How far after the requested start the controller's own history may begin and still cover it.
inline constexpr double kControllerHistSlackSeconds = 60.0;

class ControllerRTBase : public ControllerRT, public MsgBase {
public:
    ControllerRTBase();
    ~ControllerRTBase() override;

    // The device's history: the controller's own when the range is recent or the controller covers
    // it, else the cloud's joined with the controller's. Always {101001, ""}; *blob is the caller's
    // (null when a recent range found no controller history).
    StatusText GetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                           const NameList* points, Blob** blob) override;
    // Until a subclass knows better.
    StatusText DevGetPreconfig(PointAddress, uint8_t*) override { return RTNotImplemented(); }

    // Fills the three cloud-history names: 101001 when they were had, 101008 when the controller has
    // none and will have none, any other code for a failure worth asking again.
    virtual StatusText GetCloudHistDataName() = 0;
    // The controller's own history of the device as a history blob the caller owns; null when it
    // cannot be had.
    virtual Blob* DevGetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                                 const NameList* points) = 0;

    std::string CloudHistName();
    std::string CloudHistAccount();
    std::string CloudHistServer();

    // Reads the status record that stands as a child record at the parent's cursor (its type is not
    // checked) and moves past it. Fields the record's version does not carry, or that it is too short
    // to hold, are zero or empty.
    static void ReadControllerStatus(ControllerStatus& status, pStreamR& parent);

protected:
    // Held by GetHistData while it asks the controller, and by the subclasses around their requests.
    std::recursive_mutex& BaseLock() { return baseLock_; }
    void SetCloudHistNames(const std::string& account, const std::string& name);
    void SetCloudHistServer(const std::string& server);
    // Cleared when the names may have changed (a new connection, new settings): they are asked again.
    void SetFetchStarted(bool started) { fetchStarted_ = started; }
    // Tests replace how a cloud fetch is made.
    virtual CloudHistAsyncFetch* CreateCloudHistFetch(const std::string& account, const std::string& name,
                                                      const std::string& server);

private:
    // Asks for the names once and makes the fetch for them; the caller holds the base lock.
    void StartCloudHistFetch();
    void PostRange(uint64_t from, uint64_t to, Blob* own);
    // The controller's history has points and records and starts no later than a minute after `from`.
    static bool ControllerCovers(Blob* own, uint64_t from);

    std::mutex historyLock_;  // taken before the base lock
    std::recursive_mutex baseLock_;
    std::shared_ptr<CloudHistAsyncFetch> fetch_;  // guarded by baseLock_; a waiter keeps its own handle
    std::atomic<bool> fetchStarted_{false};
    std::mutex namesLock_;
    std::string account_;  // guarded by namesLock_
    std::string name_;     // guarded by namesLock_
    std::string server_;   // guarded by namesLock_
};
