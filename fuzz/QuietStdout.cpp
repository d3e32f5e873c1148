// The product's console lines (timer and transport traces) go to the standard output; under a fuzzer
// millions of them would bury the findings, which the fuzzer and the replay report on standard error.

#include <fcntl.h>
#include <unistd.h>

namespace {

[[maybe_unused]] const bool g_quiet = [] {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return false;
    dup2(null, STDOUT_FILENO);
    close(null);
    return true;
}();

}  // namespace
