#pragma once
// The library's own window classes: "formcctrl", a control whose behaviour comes from a Cctrl object,
// and "customprogress", a flat progress bar that draws itself.

#include <cstdint>

#include "forms/forms_src/FrmItemType.h"
#include "forms/window/WindowLayer.h"

class Form;
class FrmCctrlType;

// The behaviour of one "formcctrl" window; applications derive their custom controls from it.
class Cctrl {
public:
    explicit Cctrl(win::ControlWindow* window) : window(window) {}
    virtual ~Cctrl() = default;
    virtual void Attach(Form*, uint32_t) {}
    virtual void OnDestroy() {}
    virtual void OnSetText(const char*) {}
    virtual int32_t OnGetText(char* buf, int32_t max) {
        if (buf && max > 0) buf[0] = 0;
        return 0;
    }
    virtual void OnSize(int32_t, int32_t) {}
    virtual void OnPaint(win::PaintSurface*) {}
    virtual void OnKey(uint32_t, bool, uint32_t) {}
    virtual void OnChar(uint32_t) {}
    virtual void OnSetFocus() {}
    virtual void OnKillFocus() {}
    // button 0 left, 1 right, 2 entered, 3 moved, 4 left the window; action 0 up, 1 down, 2 double-click
    // (for enter and move: 1 while a button is held).
    virtual void OnMouse(uint32_t, uint32_t, int32_t, int32_t, uint32_t) {}
    virtual void OnCommand(uint32_t, uint32_t) {}
    virtual void OnUserMessage(uint32_t, uintptr_t, intptr_t) {}
    // True answers the message with *result before any other handling.
    virtual bool PreTranslate(intptr_t*, uint32_t, uintptr_t, intptr_t) { return false; }
    virtual void SetInt64(int64_t, int32_t) {}
    virtual void SetInt(int32_t, int32_t) {}
    virtual void SetFloat(double, int32_t) {}
    virtual void SetText(const char*, int32_t) {}
    virtual void Enable(bool, int32_t) {}
    // Hiding also disables, showing enables.
    virtual void Show(bool show, int32_t) {
        window->Show(show);
        window->Enable(show);
    }
    virtual void Clear(int32_t) {}
    virtual void Select(int32_t) {}
    virtual int32_t GetX(int32_t) { return window->GetRect().left; }
    virtual void* GetExtension(uint32_t) { return nullptr; }

    FrmCctrlType* owner = nullptr;
    win::ControlWindow* window;
    bool mouseInside = false;
};

// Makes the Cctrl of a "formcctrl" window with a given control id, or returns null to pass.
using CctrlFactory = Cctrl* (*)(uint32_t controlId, win::ControlWindow* window);
constexpr int kMaxCctrlFactories = 10;
// Adds a factory for a control id; false when the table already holds 10.
bool RegisterCctrlFactory(uint32_t controlId, CctrlFactory factory);
void ClearCctrlFactories();

// Register the two classes (done by the first form; calling again does nothing).
void RegisterFormCctrlClass();
void RegisterCustomProgressClass();

class FrmCctrlType : public FrmItemType {
public:
    FrmCctrlType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    ~FrmCctrlType() override;
    Cctrl* Control() const { return cctrl_; }
    void SetInt64(int64_t value, int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;
    void SetFloat(double value, int32_t index) override;
    void SetText(const char* text, int32_t index) override;
    void Enable(bool enable, int32_t index) override;
    void Show(bool show, int32_t index) override;
    void Clear(int32_t index) override;
    void Select(int32_t index) override;
    int32_t GetX(int32_t arg) override;
    void* GetExtension(uint32_t arg) override;

private:
    Cctrl* cctrl_;
};

class FrmCustomProgressType : public FrmItemType {
public:
    FrmCustomProgressType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void SetFloat(double value, int32_t index) override;
    void SetInt(int32_t value, int32_t index) override { SetFloat(value, index); }
    double Fraction() const;

private:
    int32_t min_ = 0, max_ = 100, step_ = 10;
};
