#pragma once
// Sets an environment variable for the life of the object; the previous value (or its absence) comes
// back afterwards.

#include <cstdlib>
#include <string>

class ScopedEnvVar {
public:
    ScopedEnvVar(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        hadOld_ = old != nullptr;
        saved_ = old ? old : "";
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvVar() {
        if (hadOld_)
            setenv(name_.c_str(), saved_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

private:
    std::string name_;
    std::string saved_;
    bool hadOld_ = false;
};
