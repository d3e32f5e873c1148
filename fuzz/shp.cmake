# SHP frames from a peer.
trelvo_fuzzer(fuzz_shp_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shp_frames.cpp LIBS shp REACHING 4)
