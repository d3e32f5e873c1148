/*
 * Keeps one handler per paired node in a map and does each lookup, change and send under one table
 * lock. Handlers take their own lock inside that one, and their timer calls never take the table
 * lock, so a handler can be destroyed here while its timer is firing. The handlers hold a plain
 * pointer to the send queue, which therefore has to outlive the table.
 */
#include "transports/virtual_nodes/VNodeListMgr.h"

#include <cstring>

#include "tools/tools_src/TextBasics.h"

UDPVNodeListMgrImpl::UDPVNodeListMgrImpl(const char* ownNodeName, UDPSendQueue* sendQueue)
    : sendQueue_(sendQueue), lock_(CreateqdSmpLock()) {
    CopyText(nodeName_, ownNodeName);
}

UDPVNodeListMgrImpl::~UDPVNodeListMgrImpl() {
    Clear();
}

bool UDPVNodeListMgrImpl::AddOrUpdate(const char* node, const VNodeAddress& address,
                                      const VNodeAddress& secondAddress, const char** error) {
    qdLockGuard guard(lock_.Get());
    for (auto it = table_.begin(); it != table_.end(); ++it) {
        // The node's own entry is skipped, so a node can be listed again at the address it already
        // has.
        if (it->first == node || !it->second->IsAt(address.text, address.port)) continue;
        // Pending counts as in use: a node listed 30 s ago and not heard yet still blocks its
        // address, and after 60 s of silence it gives way.
        if (it->second->Age() != kVnDead) {
            SetError("%s(%s:%u) would collide with existing vhost:%s", node, address.text, address.port,
                     it->first.c_str());
            if (error) *error = ErrorText();
            return false;
        }
        table_.erase(it);
        // One removal is enough, because this check lets no two nodes share an address; the
        // iterator is also invalid after the erase.
        break;
    }
    // A new name gets an empty slot that the next line fills; a known one keeps its handler, which
    // Start sets back to pending.
    std::unique_ptr<UDPVNodeHandler>& handler = table_[node];
    if (!handler) handler = std::make_unique<UDPVNodeHandler>(false);
    handler->Start(nodeName_, address, secondAddress, sendQueue_);
    return true;
}

bool UDPVNodeListMgrImpl::IsKnownHost(const char* node) {
    qdLockGuard guard(lock_.Get());
    return table_.count(node) != 0;
}

void UDPVNodeListMgrImpl::PurgeDead(const char* prefix) {
    qdLockGuard guard(lock_.Get());
    const size_t prefixLength = std::strlen(prefix);
    for (auto it = table_.begin(); it != table_.end();) {
        // compare looks at no more than the prefix's length: "ab" matches "abc", while the shorter
        // name "a" does not match.
        if (it->first.compare(0, prefixLength, prefix) == 0 && it->second->Age() == kVnDead) {
            it = table_.erase(it);
        } else {
            ++it;
        }
    }
}

void UDPVNodeListMgrImpl::Clear() {
    qdLockGuard guard(lock_.Get());
    table_.clear();
}

void UDPVNodeListMgrImpl::Heard(const char* addressText, uint16_t port) {
    qdLockGuard guard(lock_.Get());
    for (auto& [name, handler] : table_) {
        // Matches on address and port alone, since a datagram's sender is not known by name at
        // this point.
        if (handler->IsAt(addressText, port)) handler->MarkHeard();
    }
}

bool UDPVNodeListMgrImpl::SendTo(const char* node, const uint8_t* data, int32_t length, const char** error) {
    qdLockGuard guard(lock_.Get());
    auto found = table_.find(node);
    const char* failure = nullptr;
    if (found == table_.end()) {
        SetError("Vnode(%s) Not Found", node);
    } else if (!found->second->Send(data, length, &failure)) {
        // The handler's reason is wrapped together with the node name, so the caller sees which
        // node failed and why.
        SetError("Send Error(%s) to Vnode(%s)", failure, node);
    } else {
        return true;
    }
    if (error) *error = ErrorText();
    return false;
}

NameList* UDPVNodeListMgrImpl::NodeNames() {
    qdLockGuard guard(lock_.Get());
    MutableNameList* names = CreateMutableNameList();
    for (const auto& entry : table_) names->Add(entry.first.c_str());
    return names;
}

// Hands out a copy, so the caller can judge the age without the lock; the node may change or go in
// the meantime.
bool UDPVNodeListMgrImpl::GetInfo(VNodeInfo* out, const char* node, const char** error) {
    qdLockGuard guard(lock_.Get());
    auto found = table_.find(node);
    if (found == table_.end()) {
        if (error) *error = "Vnode Not Found";
        return false;
    }
    *out = found->second->Info();
    return true;
}

void UDPVNodeListMgrImpl::List(std::vector<VNodeListEntry>* entries) {
    qdLockGuard guard(lock_.Get());
    for (const auto& [name, handler] : table_) {
        VNodeListEntry entry{};
        CopyText(entry.node, name.c_str());
        entry.info = handler->Info();
        // Appended to what the caller's vector already holds; it is not cleared first.
        entries->push_back(entry);
    }
}

// Name and address must both match, which ties a claimed source name to where the datagram came
// from. Age plays no part.
bool UDPVNodeListMgrImpl::IsNodeAt(const char* node, const char* addressText, uint32_t port) {
    qdLockGuard guard(lock_.Get());
    auto found = table_.find(node);
    return found != table_.end() && found->second->IsAt(addressText, port);
}

bool UDPVNodeListMgrImpl::HasNodeAt(const char* addressText, uint32_t port) {
    qdLockGuard guard(lock_.Get());
    for (const auto& entry : table_) {
        if (entry.second->IsAt(addressText, port)) return true;
    }
    return false;
}
