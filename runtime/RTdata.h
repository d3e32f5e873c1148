#pragma once
// The local controller's data interface through which its ports and simulated blocks reach values of
// other ports. Its operations come with the data-access side of the run-time.

class RTdata {
public:
    virtual ~RTdata() = default;
};
