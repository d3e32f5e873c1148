// Replays a libFuzzer corpus without libFuzzer: every file of the folders (and every file) named on the
// command line goes once through the target, in name order. Quiet when all pass; a crash names the file
// that caused it. With --min-reached N it fails unless at least N files reached the product's parser.

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzReach.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

// Any report of undefined behaviour ends the replay, whatever the environment says; it ends in an abort,
// so that the handler below names the input (the sanitizer's death callback may belong to another
// sanitizer's runtime).
extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:abort_on_error=1:print_stacktrace=1";
}

namespace {

// The file in progress, kept where a signal handler can write it out.
char g_current[4096] = "";
const char* g_self = "replay";

void WriteText(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

void NameFailedInput() {
    if (!g_current[0]) return;
    WriteText(g_self);
    WriteText(": failed on input ");
    WriteText(g_current);
    WriteText("\n");
}

void OnFatalSignal(int signal) {
    NameFailedInput();
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void ListInputs(const std::string& path, std::vector<std::string>* files) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "%s: cannot open %s: %s\n", g_self, path.c_str(), std::strerror(errno));
        std::exit(2);
    }
    if (!S_ISDIR(info.st_mode)) {
        files->push_back(path);
        return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(path.c_str()), closedir);
    std::vector<std::string> found;
    while (folder) {
        const dirent* entry = readdir(folder.get());
        if (!entry) break;
        const std::string name = path + "/" + entry->d_name;
        if (entry->d_name[0] != '.' && stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
}

// An exact-size copy, so that a read one byte past the input is caught.
bool RunOne(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", g_self, path.c_str());
        std::exit(2);
    }
    const std::vector<char> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[content.size()]);
    // An empty file has no bytes to copy (and its vector may hold no buffer at all).
    if (!content.empty()) std::memcpy(bytes.get(), content.data(), content.size());
    std::snprintf(g_current, sizeof g_current, "%s", path.c_str());
    const uint64_t before = fuzzing::ReachCount();
    LLVMFuzzerTestOneInput(bytes.get(), content.size());
    g_current[0] = 0;
    return fuzzing::ReachCount() != before;
}

}  // namespace

int main(int argc, char** argv) {
    const char* slash = std::strrchr(argv[0], '/');
    g_self = slash ? slash + 1 : argv[0];
    for (int s : {SIGABRT, SIGILL, SIGSEGV, SIGBUS, SIGFPE}) signal(s, OnFatalSignal);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(NameFailedInput);
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    long minReached = 0;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--min-reached") == 0 && i + 1 < argc) {
            minReached = std::strtol(argv[++i], nullptr, 10);
        } else {
            ListInputs(argv[i], &files);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--min-reached N] FOLDER|FILE...: no input files given\n", g_self);
        return 2;
    }
    std::vector<std::string> missed;
    for (const std::string& file : files)
        if (!RunOne(file)) missed.push_back(file);
    const long reached = static_cast<long>(files.size() - missed.size());
    if (reached >= minReached) return 0;
    std::fprintf(stderr, "%s: only %ld of %zu inputs reached the parser, %ld expected; not reached:\n",
                 g_self, reached, files.size(), minReached);
    for (const std::string& file : missed) std::fprintf(stderr, "  %s\n", file.c_str());
    return 1;
}
