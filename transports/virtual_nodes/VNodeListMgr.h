#pragma once
// The table of paired nodes (the vhost table) by name: adds and updates them, refuses a second node
// at an address a live node already uses, and answers the manager's lookups.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/tools_src/NameList.h"
#include "tools/tools_src/StatusText.h"
#include "transports/virtual_nodes/VNodeHandler.h"

struct VNodeListEntry {
    char node[32];
    VNodeInfo info;
};

class UDPVNodeListMgr {
public:
    virtual ~UDPVNodeListMgr() = default;
    virtual bool AddOrUpdate(const char* node, const VNodeAddress& address, const VNodeAddress& secondAddress,
                             const char** error) = 0;
    virtual bool IsKnownHost(const char* node) = 0;
    // Removes every dead node whose name begins with the prefix ("" matches all).
    virtual void PurgeDead(const char* prefix) = 0;
    virtual void Clear() = 0;
    virtual void Heard(const char* addressText, uint16_t port) = 0;
    virtual bool SendTo(const char* node, const uint8_t* data, int32_t length, const char** error) = 0;
    // The names in table order; the caller owns the list.
    virtual NameList* NodeNames() = 0;
    virtual bool GetInfo(VNodeInfo* out, const char* node, const char** error) = 0;
    virtual void List(std::vector<VNodeListEntry>* entries) = 0;
};

class UDPVNodeListMgrImpl : public UDPVNodeListMgr, public ErrorHandler {
public:
    UDPVNodeListMgrImpl(const char* ownNodeName, UDPSendQueue* sendQueue);
    ~UDPVNodeListMgrImpl() override;

    bool AddOrUpdate(const char* node, const VNodeAddress& address, const VNodeAddress& secondAddress,
                     const char** error) override;
    bool IsKnownHost(const char* node) override;
    void PurgeDead(const char* prefix) override;
    void Clear() override;
    void Heard(const char* addressText, uint16_t port) override;
    bool SendTo(const char* node, const uint8_t* data, int32_t length, const char** error) override;
    NameList* NodeNames() override;
    bool GetInfo(VNodeInfo* out, const char* node, const char** error) override;
    void List(std::vector<VNodeListEntry>* entries) override;

    // Whether the node is known at this public address (a datagram from there may speak for it).
    bool IsNodeAt(const char* node, const char* addressText, uint32_t port);
    // Whether any paired node is known at this public address.
    bool HasNodeAt(const char* addressText, uint32_t port);

private:
    char nodeName_[32] = {};
    std::map<std::string, std::unique_ptr<UDPVNodeHandler>> table_;
    UDPSendQueue* sendQueue_;
    RefHolder<qdSmpLock> lock_;
};
