# The upload application's settings file reader. Built from its sources: the fuzz preset has no GUI.
find_package(OpenSSL REQUIRED)
trelvo_fuzzer(fuzz_upload_settings
  SOURCES fuzz_upload_settings.cpp
          ${CMAKE_SOURCE_DIR}/Trelvo/UploadSettingsFile.cpp
          ${CMAKE_SOURCE_DIR}/Trelvo/ProtectedText.cpp
  LIBS project_model tools_src OpenSSL::Crypto REACHING 2)
