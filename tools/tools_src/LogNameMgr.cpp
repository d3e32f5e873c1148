/*
 * Holds settings in a multimap sorted by name, where both typed values and loaded lines end up as
 * text. The two name=value loaders cut their input into lines and share one line parser, while
 * define lines go through a tokenizer; all of them append through AddText, so loading the same
 * input twice doubles its entries. The getters fetch the text through GetValue and convert it at
 * each call. Because a missing entry yields an empty text, their blank check covers both missing
 * and blank values.
 */
#include "tools/tools_src/LogNameMgr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TokenLists.h"

namespace {

constexpr size_t kMaxNameLine = 1023;

// Allocates with new[] so that the caller's delete[] matches.
char* NewCopy(const char* text) {
    const size_t size = std::strlen(text) + 1;
    char* copy = new char[size];
    std::memcpy(copy, text, size);
    return copy;
}

class LogNameMgrImpl : public LogNameMgr {
public:
    void Set(const char* name, const char* value) override {
        if (!name) return;
        // lower_bound lands on the first of several equal names, the one with index 0; later
        // duplicates keep their values.
        const auto found = entries_.lower_bound(name);
        if (found != entries_.end() && found->first == name) {
            found->second = value ? value : "";
        } else {
            AddText(name, value);
        }
    }
    void AddFloat(const char* name, float v) override {
        // The longest finite float needs 39 digits before the point and 6 after it, so 64
        // characters are enough.
        char text[64];
        FormatText(text, sizeof text, "%f", static_cast<double>(v));
        AddText(name, text);
    }
    void AddInt(const char* name, int32_t v) override {
        // The longest value, -2147483648, takes 11 characters and the terminator.
        char text[16];
        FormatText(text, sizeof text, "%d", v);
        AddText(name, text);
    }
    void AddText(const char* name, const char* value) override {
        if (!name) return;
        // A multimap puts a new entry after those of equal name, so it gets the next free index.
        entries_.emplace(name, value ? value : "");
    }

    void LoadFile(const char* path) override {
        FILE* file = path ? OpenFile(path, "r") : nullptr;
        if (!file) return;
        char line[kMaxNameLine + 1];
        while (std::fgets(line, sizeof line, file)) AddLine(line);
        std::fclose(file);
    }
    void LoadText(const char* text) override {
        if (!text) return;
        for (const char* start = text;;) {
            const char* end = std::strchr(start, '\n');
            const size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
            // Only the first 1023 bytes of a line are kept. The copy also lets AddLine edit the
            // line without touching the caller's text.
            std::string line(start, length < kMaxNameLine ? length : kMaxNameLine);
            AddLine(line.data());
            // The last line may lack a line feed; a text that ends in one yields a final empty
            // line, which AddLine skips.
            if (!end) break;
            start = end + 1;
        }
    }
    void LoadDefines(const char* path) override {
        FILE* file = path ? OpenFile(path, "r") : nullptr;
        if (!file) return;
        char line[kMaxNameLine + 1];
        while (std::fgets(line, sizeof line, file)) {
            sTokens words(line, " ", 1);
            // A define without a value adds nothing, and tokens after the third are ignored.
            if (words.Count() >= 3 && std::strcmp(words.Token(0), "#define") == 0)
                AddText(words.Token(1), words.Token(2));
        }
        std::fclose(file);
    }
    bool SaveFile(const char* path) override {
        FILE* file = path ? OpenStreamForWriting(path) : nullptr;
        if (!file) return false;
        bool ok = true;
        for (const auto& [name, value] : entries_) {
            if (std::fprintf(file, "%s=%s\n", name.c_str(), value.c_str()) < 0) ok = false;
        }
        // The close comes first in the expression so that it happens even after a failed write;
        // its result counts because buffered text may reach the disk only then.
        return std::fclose(file) == 0 && ok;
    }

    const char* GetValue(const char* name, int32_t index) override {
        if (!name || index < 0) return "";
        auto [it, end] = entries_.equal_range(name);
        for (int32_t i = 0; it != end; ++it, ++i) {
            // The pointer leads into the stored text, so it holds only until Set changes that
            // entry.
            if (i == index) return it->second.c_str();
        }
        return "";
    }
    bool GetInt(const char* name, int32_t* out, int32_t index) override {
        const char* value = GetValue(name, index);
        if (IsBlankText(value)) return false;
        // Parsing stops at the first character that is not a digit: "12abc" gives 12 and "abc"
        // gives 0, both with a true return. Values beyond 32 bits are clamped, so "3000000000"
        // gives 2147483647.
        const long long v = std::strtoll(value, nullptr, 10);
        *out = static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
        return true;
    }
    bool GetFloat(const char* name, float* out, int32_t index) override {
        const char* value = GetValue(name, index);
        if (IsBlankText(value)) return false;
        *out = static_cast<float>(ParseDoubleC(value, nullptr));
        return true;
    }
    bool GetBool(const char* name, uint8_t* out, int32_t index) override {
        const char* value = GetValue(name, index);
        if (IsBlankText(value)) return false;
        *out = std::strcmp(value, "true") == 0 || std::strcmp(value, "on") == 0;
        return true;
    }
    bool GetTextNew(const char* name, char** out) override {
        const char* value = GetValue(name, 0);
        if (IsBlankText(value)) return false;
        *out = NewCopy(value);
        return true;
    }
    bool GetText(const char* name, char* out, int32_t size, int32_t index) override {
        const char* value = GetValue(name, index);
        if (IsBlankText(value) || size < 1) return false;
        CopyText(out, static_cast<size_t>(size), value);
        return true;
    }
    bool GetList(const char* name, char** out, int32_t max, int32_t index) override {
        const char* value = GetValue(name, index);
        if (IsBlankText(value)) return false;
        csvTokens fields(value, 1);
        // Slots of out past the last field keep what they held.
        for (int32_t i = 0; i < fields.Count() && i < max; ++i) out[i] = NewCopy(fields.Token(i));
        return true;
    }

private:
    void AddLine(char* line) {
        TrimText(line, nullptr);
        if (IsBlankText(line) || line[0] == '!') return;
        // Split at the first equals sign, so "a=b=c" gives the name "a" and the value "b=c".
        char* equals = std::strchr(line, '=');
        if (!equals) return;
        *equals = 0;
        char* value = equals + 1;
        // The second trim removes blanks next to the equals sign, which the first could not reach.
        TrimText(line, nullptr);
        TrimText(value, nullptr);
        // A line such as "=5" has no name and is dropped.
        if (IsBlankText(line)) return;
        for (char* p = value; *p; ++p) {
            if (static_cast<unsigned char>(*p) == 0xBB) *p = '\n';
        }
        AddText(line, value);
    }

    // Ordered by plain byte comparison; equal names keep the order in which they were added.
    std::multimap<std::string, std::string> entries_;
};

}  // namespace

LogNameMgr* CreateLogNameMgr(const char* text) {
    auto* store = new LogNameMgrImpl;
    store->LoadText(text);
    return store;
}
