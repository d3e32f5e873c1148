#pragma once
// The formula tokenizer with which an FX block lists the names its formula refers to.

#include <cstdint>

// Token kinds of the input-name scanner.
enum FxParserKind : int32_t {
    kFxpEnd = 0,
    kFxpError = 1,
    kFxpFirstKeyword = 2,  // "not" .. "bit": 2 to 16
    kFxpLastKeyword = 16,
    kFxpFirstDelimiter = 17,  // "()[]{}=@*": 17 to 25
    kFxpLastDelimiter = 25,
    kFxpQuoted = 26,
    kFxpIdentifier = 27,
    kFxpInteger = 28,
};

class FxParser {
public:
    virtual ~FxParser() = default;
    virtual int32_t LineNumber() = 0;
    // Reads the next token and makes it current; repeated calls always reach the end (kind 0).
    virtual void NextToken() = 0;
    virtual int32_t TokenKind() = 0;
    virtual int32_t TokenNumber() = 0;
    virtual const char* TokenText() = 0;
};

class FxParserImpl : public FxParser {
public:
    // Starts before the first token; `text` is not copied and must outlive the parser (null reads as empty).
    explicit FxParserImpl(const char* text);
    int32_t LineNumber() override { return line_; }
    void NextToken() override;
    int32_t TokenKind() override { return kind_; }
    int32_t TokenNumber() override { return number_; }
    const char* TokenText() override { return tokenText_; }

private:
    void SetText(const char* from, int32_t length);

    const char* text_;
    int32_t position_ = 0;
    int32_t line_ = 0;
    char tokenText_[256] = {};
    int32_t number_ = 0;
    int32_t kind_ = kFxpError;
};
