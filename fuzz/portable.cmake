# Datagrams from peers in the portable layer: multi-frame reassembly, the diagnostic viewer's commands
# and virtual-node packets.
trelvo_fuzzer(fuzz_udp_multiframe SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_udp_multiframe.cpp LIBS udp_multiframe REACHING 2)
trelvo_fuzzer(fuzz_viewer_requests SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_viewer_requests.cpp LIBS message_manager REACHING 2)
trelvo_fuzzer(fuzz_vnode_packets SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_vnode_packets.cpp LIBS virtual_nodes REACHING 2)
