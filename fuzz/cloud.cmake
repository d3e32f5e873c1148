# Replies of the cloud weather server and identity datagrams.
trelvo_fuzzer(fuzz_cloud_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cloud_replies.cpp LIBS cloud_clients REACHING 4)
# Replies of the cloud history server, as the client reads them once deciphered.
trelvo_fuzzer(fuzz_cloudhist_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_cloudhist_replies.cpp LIBS cloud REACHING 5)
