#pragma once
// The values items hand to Form::ItemChange, and the markers for an absent value.

#include <cstdint>
#include <string>

class ChainedBitSet;

// Integer, 64-bit integer and float markers that show an empty field.
constexpr int32_t kNoIntValue = static_cast<int32_t>(0x80000002u);
constexpr int64_t kNoInt64Value = static_cast<int64_t>(0xFFFFFFFF80000002ull);
// Floats at or below the 32-bit float nearest -1.0e36 show an empty field.
constexpr double kNoFloatLimit = static_cast<double>(-1.0e36f);
// What an empty text reads as a double: the 32-bit float nearest -1.0e37.
constexpr double kEmptyTextDouble = static_cast<double>(-1.0e37f);

enum FormValueKind : uint32_t {
    kNumberValue = 3,
    kTextValueKind = 4,
    kSelectionValue = 5,
    kInt64ValueKind = 7,
};

// The selected rows of a multiple-selection list.
class FormSelectList {
public:
    virtual ~FormSelectList() = default;
    virtual uint32_t Capacity() const = 0;
    virtual bool IsSelected(int32_t index) const = 0;
};

// Built on the stack by an item; valid only during the ItemChange call.
class FormValue {
public:
    virtual ~FormValue() = default;
    virtual uint32_t GetKind() const = 0;
    virtual uint32_t Reserved() const { return 0; }
    virtual FormSelectList* GetSelectList() { return nullptr; }
    virtual const char* GetText() = 0;
    virtual const wchar_t* GetWText() = 0;
    virtual double GetDouble() = 0;
    float GetFloat() { return static_cast<float>(GetDouble()); }
    virtual int32_t GetInt() = 0;
    virtual int64_t GetInt64() = 0;
};

// A double converted toward zero and clamped to the integer range; NaN gives 0.
int32_t ClampToInt32(double value);
int64_t ClampToInt64(double value);

class NumValue : public FormValue {
public:
    explicit NumValue(int32_t n);
    uint32_t GetKind() const override { return kNumberValue; }
    const char* GetText() override { return text_; }
    const wchar_t* GetWText() override { return wtext_; }
    double GetDouble() override { return value_; }
    int32_t GetInt() override { return ClampToInt32(value_); }
    int64_t GetInt64() override { return ClampToInt64(value_); }

private:
    double value_;
    char text_[16];
    wchar_t wtext_[16];
};

class TextValue : public FormValue {
public:
    static constexpr size_t kMaxChars = 8191;
    explicit TextValue(const char* text);
    explicit TextValue(const std::string& text) : TextValue(text.c_str()) {}
    uint32_t GetKind() const override { return kTextValueKind; }
    const char* GetText() override { return text_.c_str(); }
    const wchar_t* GetWText() override;
    double GetDouble() override;
    int32_t GetInt() override;
    int64_t GetInt64() override;

private:
    bool IsAbsent() const;
    std::string text_;
    std::wstring wtext_;
};

class SelectListValue : public FormValue, public FormSelectList {
public:
    explicit SelectListValue(const ChainedBitSet& bits) : bits_(bits) {}
    uint32_t GetKind() const override { return kSelectionValue; }
    FormSelectList* GetSelectList() override { return this; }
    const char* GetText() override { return "Bitmask"; }
    const wchar_t* GetWText() override { return L"Bitmask"; }
    double GetDouble() override { return 0.0; }
    int32_t GetInt() override { return static_cast<int32_t>(Capacity()); }
    int64_t GetInt64() override { return 0; }
    uint32_t Capacity() const override;
    bool IsSelected(int32_t index) const override;

private:
    const ChainedBitSet& bits_;
};

class Int64Value : public FormValue {
public:
    explicit Int64Value(int64_t value);
    uint32_t GetKind() const override { return kInt64ValueKind; }
    const char* GetText() override { return text_; }
    const wchar_t* GetWText() override { return wtext_; }
    double GetDouble() override { return static_cast<double>(value_); }
    int32_t GetInt() override { return static_cast<int32_t>(static_cast<uint32_t>(value_)); }
    int64_t GetInt64() override { return value_; }

private:
    int64_t value_;
    char text_[24];
    wchar_t wtext_[24];
};
