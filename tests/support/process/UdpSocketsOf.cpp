#include "tests/support/process/UdpSocketsOf.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace testproc {

std::set<uint16_t> UdpPortsOf(pid_t pid) {
    // The system's UDP sockets by inode, with their local port: a line of the tables reads
    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...", the address as
    // hex "ADDR:PORT".
    std::map<std::string, uint16_t> portOfInode;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            const size_t colon = local.rfind(':');
            if (!words || colon == std::string::npos) continue;
            portOfInode[inode] = static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
    }
    // The process's descriptors link to "socket:[INODE]".
    std::set<uint16_t> ports;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.rfind("socket:[", 0) != 0) continue;
        const auto found = portOfInode.find(target.substr(8, target.size() - 9));
        if (found != portOfInode.end()) ports.insert(found->second);
    }
    return ports;
}

}  // namespace testproc
