#pragma once
// The operations the application addresses to an item, the dialog, or the dialog's scroll bars.

#include <cstdint>

class ItemDef;
class ScrollInfo;

// Palette indexes for painting an item: brush (background fill), text and back (text background).
struct ColorSet {
    uint32_t brush = 0;
    uint32_t text = 0;
    uint32_t back = 0;
};

// Palette of seven colours (0x00BBGGRR); index 0 is the system colour and has no value.
constexpr uint32_t kPaletteSize = 7;
// The colour of a palette index; false for index 0 and for indexes outside the palette.
bool PaletteColor(uint32_t index, uint32_t* color);
// Colour schemes: 0 system colours, 1 black text on yellow. Unknown schemes give the system colours.
ColorSet ColorScheme(uint32_t scheme);

class AppSetItem {
public:
    virtual ~AppSetItem() = default;
    virtual void SetLayout(const ItemDef* def, uint32_t arg) = 0;
    virtual void SetColors(const ColorSet& colors) = 0;
    virtual void SetInt64(int64_t value, int32_t index) = 0;
    virtual void SetInt(int32_t value, int32_t index) = 0;
    virtual void SetFloat(double value, int32_t index) = 0;
    virtual void SetText(const char* text, int32_t index) = 0;
    virtual void SetColorScheme(uint32_t scheme) = 0;
    virtual void SetFont(const char* face, int32_t tenthsOfPoint, uint32_t style, int32_t index) = 0;
    virtual void Enable(bool enable, int32_t index) = 0;
    virtual void Show(bool show, int32_t index) = 0;
    virtual void Move(int32_t x, int32_t y) = 0;
    virtual void Resize(int32_t cx, int32_t cy) = 0;
    virtual void Clear(int32_t index) = 0;
    virtual void Select(int32_t index) = 0;
    virtual ScrollInfo* GetScrollInfo() = 0;
    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    virtual int32_t GetX(int32_t arg) = 0;
    virtual int32_t GetY(int32_t arg) = 0;
    virtual void* GetExtension(uint32_t arg) = 0;
};

// An AppSetItem that does nothing and answers 0: the base of the dialog's own items.
class NullSetItem : public AppSetItem {
public:
    void SetLayout(const ItemDef*, uint32_t) override {}
    void SetColors(const ColorSet&) override {}
    void SetInt64(int64_t, int32_t) override {}
    void SetInt(int32_t, int32_t) override {}
    void SetFloat(double, int32_t) override {}
    void SetText(const char*, int32_t) override {}
    void SetColorScheme(uint32_t) override {}
    void SetFont(const char*, int32_t, uint32_t, int32_t) override {}
    void Enable(bool, int32_t) override {}
    void Show(bool, int32_t) override {}
    void Move(int32_t, int32_t) override {}
    void Resize(int32_t, int32_t) override {}
    void Clear(int32_t) override {}
    void Select(int32_t) override {}
    ScrollInfo* GetScrollInfo() override { return nullptr; }
    int32_t GetWidth() override { return 0; }
    int32_t GetHeight() override { return 0; }
    int32_t GetX(int32_t) override { return 0; }
    int32_t GetY(int32_t) override { return 0; }
    void* GetExtension(uint32_t) override { return nullptr; }
};
