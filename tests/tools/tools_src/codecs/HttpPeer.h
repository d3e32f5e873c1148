#pragma once
// Starts http_fixture.py (python3's http.server) on an ephemeral loopback port and stops it.

#include "tests/support/http/PythonPeer.h"

class HttpPeer : public PythonPeer {
public:
    explicit HttpPeer(const char* mode = "1.1")
        : PythonPeer("tests/tools/tools_src/codecs/http_fixture.py", {mode}) {}
};
