#pragma once
// Splitting texts into words (blank- or comma-separated, double quotes group) and into
// comma-separated fields. Every list answers ITokens.

#include <cstdint>
#include <string>
#include <vector>

class ITokens {
public:
    virtual ~ITokens() = default;
    virtual int32_t Count() const = 0;
    virtual const char* Token(int32_t i) const = 0;
};

// Words of a text: separators (" ,\t\n\r" when null) end a word and runs of them give no empty
// words; double quotes group and are dropped. With trimEach, each word is trimmed.
// Token(i) is the first word for i < 1 and an empty text past the last one.
class sTokens : public ITokens {
public:
    sTokens(const char* text, const char* separators, uint8_t trimEach);
    int32_t Count() const override { return static_cast<int32_t>(tokens_.size()); }
    const char* Token(int32_t i) const override;

private:
    std::vector<std::string> tokens_;
};

// The same words, under the name some callers use.
class cTokens : public sTokens {
public:
    using sTokens::sTokens;
};

// Comma-separated fields: empty fields count, double quotes group (two of them inside quotes stand
// for one), a blank text gives none. With trimEach, each field is trimmed.
// Token(i) out of range gives an empty text.
class csvTokens : public ITokens {
public:
    csvTokens(const char* text, uint8_t trimEach);
    int32_t Count() const override { return static_cast<int32_t>(fields_.size()); }
    const char* Token(int32_t i) const override;

private:
    std::vector<std::string> fields_;
};
