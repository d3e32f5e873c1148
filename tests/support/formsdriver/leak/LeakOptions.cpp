// Linked into every GUI test: under LeakSanitizer the process reads the suppressions for the system font
// library, whose leaks are not ours.

#ifdef TRELVO_LSAN_SUPPRESSIONS
extern "C" const char* __lsan_default_options() {
    return "suppressions=" TRELVO_LSAN_SUPPRESSIONS;
}
#endif
