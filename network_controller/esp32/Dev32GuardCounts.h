#pragma once
// What the guards against late answers and repeated replies cost a controller's commands, counted since
// the transport was set: a test holds a guard's cost against its control by these, and a service
// engineer reading them sees where the time of a slow poll went.

#include <cstdint>

struct Dev32GuardCounts {
    // Requests put on the wire, the one retry a relay peer allows included.
    int requestsSent = 0;
    // Requests that waited before going out for an answer still owed to an earlier one.
    int owedWaits = 0;
    // First replies held to see whether another follows, by why: sooner than the controller ever
    // answered; equal to an earlier reply at a controller that sends copies; equal to an answer to
    // another request, held until the slowest answer would have come; an answer owed to the request
    // before never came or may be this reply.
    int earlyHolds = 0;
    int copyHolds = 0;
    int briefHolds = 0;
    int lateAnswerHolds = 0;
    // Holds that wait out the command's whole wait: copies are flying and the held reply may be one.
    int wholeWaitHolds = 0;
    // Replies dropped as the very datagram of an earlier reply again.
    int copiesDropped = 0;
    // The longest a first reply was to be held past its arrival (ms), as the hold was set.
    uint64_t longestHoldMs = 0;
};
