/*
 * Parses a JSON text once and answers typed lookups by dotted path. The getters go through Find,
 * which splits the path into tokens and walks down the cJSON tree from root_, then they check the
 * node's type before storing a value. A text that did not parse leaves root_ null, so construction
 * still succeeds and the parse error appears at the first lookup. On failure the output is left
 * untouched.
 */
#include "transports/http_json/JsonInterpreter.h"

#include <cJSON.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr const char* kParseError = "Parse error:: not valid json";

// Dots split, runs of dots count as one, double quotes group; each token trimmed of separators.
std::vector<std::string> SplitPath(const char* path) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    // Ends the current token. Empty ones are dropped, which is why leading, trailing and repeated
    // dots have no effect.
    auto finish = [&]() {
        std::vector<char> text(current.begin(), current.end());
        text.push_back(0);
        TrimText(text.data(), "");
        if (text[0]) tokens.emplace_back(text.data());
        current.clear();
    };
    // The quote marks are not kept: a."b.c"..d gives the tokens a, b.c and d.
    for (const char* c = path ? path : ""; *c; ++c) {
        if (*c == '"')
            quoted = !quoted;
        else if (*c == '.' && !quoted)
            finish();
        else
            current += *c;
    }
    // The last token has no dot after it to end it.
    finish();
    return tokens;
}

bool IsJsonWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One JSON value and nothing after it but whitespace: a text that holds a second value (two
// answers run together) or anything else after the first is not read at all.
cJSON* ParseWhole(const char* text, size_t length) {
    if (!text) return nullptr;
    const char* end = nullptr;
    // The final 0 lets cJSON stop after the first value and report that place in end, so the check
    // for leftovers is made below. For {"a":1} {"b":2} the scan halts at the second brace and the
    // tree is discarded.
    cJSON* root = cJSON_ParseWithLengthOpts(text, length, &end, 0);
    if (!root) return nullptr;
    const char* const last = text + length;
    while (end < last && IsJsonWhitespace(*end)) ++end;
    if (end == last) return root;
    cJSON_Delete(root);
    return nullptr;
}

class JsonInterpreterImpl : public JsonInterpreter, public ErrorHandler {
public:
    JsonInterpreterImpl(const char* text, size_t length) : root_(ParseWhole(text, length)) {}
    // cJSON_Delete accepts null, so a failed parse needs no special case.
    ~JsonInterpreterImpl() override { cJSON_Delete(root_); }

    // The size needed includes the terminator, so "abc" takes 4 bytes. A text that does not fit is
    // not cut: the call fails and the error names the required size, also when buf is null.
    bool GetString(const char* path, char* buf, int32_t size, const char** err) override {
        const cJSON* node = Find(path);
        if (!node || !cJSON_IsString(node) || !node->valuestring) return Fail(err, " GetString Error ");
        const int32_t needed = static_cast<int32_t>(std::strlen(node->valuestring)) + 1;
        if (!buf || needed > size) {
            SetError("buffer too small, requires %d bytes", needed);
            if (err) *err = ErrorText();
            return false;
        }
        std::memcpy(buf, node->valuestring, needed);
        return true;
    }

    // Numbers are judged by valueint, the value cut to an int, so 0.5 reads as false.
    bool GetBool(const char* path, bool* out, const char** err) override {
        const cJSON* node = Find(path);
        if (!node || !(cJSON_IsBool(node) || cJSON_IsNumber(node))) return Fail(err, " GetBool Error ");
        if (out) *out = cJSON_IsBool(node) ? cJSON_IsTrue(node) : node->valueint != 0;
        return true;
    }

    // A boolean reads as 1 or 0. A fraction is cut, so 2.9 gives 2.
    bool GetInteger(const char* path, int32_t* out, const char** err) override {
        const cJSON* node = Find(path);
        if (!node || !(cJSON_IsNumber(node) || cJSON_IsBool(node))) return Fail(err, " GetInteger Error ");
        if (out) *out = cJSON_IsBool(node) ? (cJSON_IsTrue(node) ? 1 : 0) : node->valueint;
        return true;
    }

    bool GetFloat(const char* path, float* out, const char** err) override {
        double value = 0;
        if (!Number(path, &value)) return Fail(err, " GetFloat Error ");
        if (out) *out = static_cast<float>(value);
        return true;
    }

    bool GetDouble(const char* path, double* out, const char** err) override {
        double value = 0;
        if (!Number(path, &value)) return Fail(err, " GetFloat Error ");
        if (out) *out = value;
        return true;
    }

private:
    // Shared by GetFloat and GetDouble; unlike GetInteger it does not accept booleans.
    bool Number(const char* path, double* value) {
        const cJSON* node = Find(path);
        if (!node || !cJSON_IsNumber(node)) return false;
        *value = node->valuedouble;
        return true;
    }

    // An empty path finds nothing, not the root. In {"items":[{"name":"a"},{"name":"b"}]} the path
    // items.[1].name goes to the array, then to its second object, then to "b".
    const cJSON* Find(const char* path) const {
        if (!root_) return nullptr;
        const std::vector<std::string> tokens = SplitPath(path);
        if (tokens.empty()) return nullptr;
        const cJSON* node = root_;
        for (const std::string& token : tokens) {
            // Tokens remain but a plain value has no children, so the path does not exist.
            if (!cJSON_IsObject(node) && !cJSON_IsArray(node)) return nullptr;
            // An index counts from 0 and is its own token, set off by dots. On an object it picks
            // the member at that position, since cJSON keeps both kinds as a list of children.
            if (token.size() >= 3 && token.front() == '[' && token.back() == ']') {
                const long index = std::strtol(token.c_str() + 1, nullptr, 10);
                node = index < 0 || index > INT32_MAX ? nullptr
                                                      : cJSON_GetArrayItem(node, static_cast<int>(index));
            } else {
                // cJSON_GetObjectItem ignores case, and the first matching member wins.
                node = cJSON_GetObjectItem(node, token.c_str());
            }
            if (!node) return nullptr;
        }
        return node;
    }

    // A failed parse takes precedence over the getter's own message, so the caller can tell bad
    // JSON from a missing or mistyped value.
    bool Fail(const char** err, const char* notFound) {
        SetError("%s", root_ ? notFound : kParseError);
        if (err) *err = ErrorText();
        return false;
    }

    cJSON* root_;
};

}  // namespace

// A null text is accepted; lookups on the result then fail with the parse error.
JsonInterpreter* CreateJsonInterpreter(const char* text) {
    return new JsonInterpreterImpl(text, text ? std::strlen(text) : 0);
}

// The text needs no terminator here, as parsing stays within length.
JsonInterpreter* CreateJsonInterpreter(const char* text, size_t length) {
    return new JsonInterpreterImpl(text, length);
}
