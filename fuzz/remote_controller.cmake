# Replies of a remote network-controller server, read by every remote command.
trelvo_fuzzer(fuzz_remote_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_remote_replies.cpp
              LIBS network_controller REACHING 7)
