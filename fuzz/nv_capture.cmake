# The capture file and the program image of the write-non-volatile job.
trelvo_fuzzer(fuzz_nv_capture
  SOURCES fuzz_nv_capture.cpp
          ${CMAKE_SOURCE_DIR}/Trelvo/NVCapture.cpp
          ${CMAKE_SOURCE_DIR}/Trelvo/NVProgramFile.cpp
  LIBS project_model tools_src REACHING 1)
