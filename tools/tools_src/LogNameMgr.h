#pragma once
// The name=value settings store: named text values read from name=value texts or files, or from
// "#define NAME value" lines, handed out as text, integer, float, boolean or list. A name may occur
// more than once; occurrences are told apart by their index, in the order they were added.

#include <cstdint>

class LogNameMgr {
public:
    virtual ~LogNameMgr() = default;
    // Replaces the value of the first entry with this name, or adds the entry.
    virtual void Set(const char* name, const char* value) = 0;
    virtual void AddFloat(const char* name, float v) = 0;
    virtual void AddInt(const char* name, int32_t v) = 0;
    virtual void AddText(const char* name, const char* value) = 0;
    // Adds the entries of a name=value file; a file that cannot be opened adds nothing.
    virtual void LoadFile(const char* path) = 0;
    // Adds the entries of a name=value text. Lines are trimmed; blank lines, lines starting with "!"
    // and lines without "=" are skipped; the byte 0xBB in a value stands for a line feed.
    virtual void LoadText(const char* text) = 0;
    // Adds (NAME, value) for every line "#define NAME value" of a file.
    virtual void LoadDefines(const char* path) = 0;
    // Writes every entry as "name=value" lines; false when the file cannot be written.
    virtual bool SaveFile(const char* path) = 0;
    // The value of the index-th entry with this name; an empty text when there is none.
    virtual const char* GetValue(const char* name, int32_t index) = 0;
    // The getters below return false, leaving their output untouched, when the value is blank.
    virtual bool GetInt(const char* name, int32_t* out, int32_t index) = 0;
    virtual bool GetFloat(const char* name, float* out, int32_t index) = 0;
    // True exactly for "true" and "on"; any other non-blank value gives false (the getter returns true).
    virtual bool GetBool(const char* name, uint8_t* out, int32_t index) = 0;
    // A new copy (delete[] by the caller) of the first entry's value.
    virtual bool GetTextNew(const char* name, char** out) = 0;
    // The value cut to size - 1 characters, always terminated.
    virtual bool GetText(const char* name, char* out, int32_t size, int32_t index) = 0;
    // New copies (delete[] by the caller) of the first min(count, max) comma-separated fields.
    virtual bool GetList(const char* name, char** out, int32_t max, int32_t index) = 0;
};

// A new store (owned by the caller) filled from a name=value text (null: empty).
LogNameMgr* CreateLogNameMgr(const char* text);
