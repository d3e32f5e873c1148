/*
 * Provides two self-drawn window classes and the form items that drive them. A "formcctrl" window
 * gets its Cctrl while it handles WM_CREATE, from the factories registered for its control id, so
 * these must be registered before the window is created. The form item later fetches that object
 * through the window's procedure, attaches it to the form and passes item calls on to it. The
 * progress item instead turns a value into a fraction, stores it in the window's procedure and
 * asks for a repaint.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "forms/forms_src/Cctrl.h"
#include "forms/forms_src/Form.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/WinDefs.h"

namespace {

struct FactoryEntry {
    uint32_t controlId;
    CctrlFactory factory;
};

// Built on the first call and never freed, so registering from a static initialiser works in
// whatever order the program's files are initialised.
std::vector<FactoryEntry>& Factories() {
    static auto* table = new std::vector<FactoryEntry>;
    return *table;
}

// The cast through int16_t keeps the sign: 0xFFFB becomes -5, as happens for a mouse position left
// of or above the window.
int32_t LowWord(intptr_t v) {
    return static_cast<int16_t>(v & 0xFFFF);
}
int32_t HighWord(intptr_t v) {
    return static_cast<int16_t>((v >> 16) & 0xFFFF);
}

// The window procedure of "formcctrl": every message goes to the window's Cctrl.
class FormCctrlProc : public win::CustomWindowProc {
public:
    explicit FormCctrlProc(win::ControlWindow* window) : window_(window) {}
    Cctrl* Control() const { return cctrl_.get(); }

    // PreTranslate sees messages only once a Cctrl exists, so not the WM_CREATE that makes it.
    // Messages that arrive before that are answered with 0.
    intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        intptr_t result = 0;
        if (cctrl_ && cctrl_->PreTranslate(&result, msg, wParam, lParam)) return result;
        if (msg == win::WM_CREATE) {
            // Factories are tried in the order of registration. One that returns null passes, and
            // the next with the same id gets its turn.
            for (const FactoryEntry& entry : Factories()) {
                if (entry.controlId != window_->Id()) continue;
                if (Cctrl* made = entry.factory(window_->Id(), window_)) {
                    cctrl_.reset(made);
                    break;
                }
            }
            // With no taker the window gets a plain Cctrl, whose handlers mostly do nothing, so
            // the item still finds an object to talk to.
            if (!cctrl_) cctrl_ = std::make_unique<Cctrl>(window_);
            return 0;
        }
        if (!cctrl_) return 0;
        Cctrl& c = *cctrl_;
        switch (msg) {
            case win::WM_DESTROY:
                c.OnDestroy();
                return 0;
            case win::WM_SIZE:
                c.OnSize(LowWord(lParam), HighWord(lParam));
                return 0;
            case win::WM_SETFOCUS:
                c.OnSetFocus();
                return 0;
            case win::WM_KILLFOCUS:
                c.OnKillFocus();
                return 0;
            case win::WM_SETTEXT:
                c.OnSetText(reinterpret_cast<const char*>(lParam));
                return 0;
            case win::WM_GETTEXT:
                // The buffer size arrives unsigned; it is limited before the cast so that a huge
                // one can't turn negative.
                return c.OnGetText(reinterpret_cast<char*>(lParam),
                                   static_cast<int32_t>(std::min<uintptr_t>(wParam, INT32_MAX)));
            case win::WM_PAINT:
                c.OnPaint(reinterpret_cast<win::PaintSurface*>(wParam));
                return 0;
            case win::WM_SETCURSOR:
                return 1;
            case win::WM_GETDLGCODE:
                // Claims the arrows and other keys for the control; otherwise dialog navigation
                // would take keys such as Tab and Enter before OnKey sees them.
                return win::DLGC_WANTARROWS | win::DLGC_WANTALLKEYS | win::DLGC_WANTCHARS;
            case win::WM_KEYDOWN:
                c.OnKey(static_cast<uint32_t>(wParam), true, static_cast<uint32_t>(lParam >> 16) & 0xFFFF);
                return 0;
            case win::WM_KEYUP:
                c.OnKey(static_cast<uint32_t>(wParam), false, static_cast<uint32_t>(lParam >> 16) & 0xFFFF);
                return 0;
            case win::WM_CHAR:
                c.OnChar(static_cast<uint32_t>(wParam));
                return 0;
            case win::WM_COMMAND:
                c.OnCommand(static_cast<uint32_t>(wParam & 0xFFFF),
                            static_cast<uint32_t>(wParam >> 16) & 0xFFFF);
                return 0;
            case win::WM_MOUSEMOVE: {
                uint32_t keys = static_cast<uint32_t>(wParam);
                uint32_t held = (keys & (win::MK_LBUTTON | win::MK_RBUTTON)) ? 1 : 0;
                // The first move after the pointer was outside is reported as an enter (2), later
                // ones as moves (3). Only WM_MOUSELEAVE resets the flag, so without it no second
                // enter is reported.
                if (!c.mouseInside) {
                    c.mouseInside = true;
                    c.OnMouse(2, held, LowWord(lParam), HighWord(lParam), keys);
                } else {
                    c.OnMouse(3, held, LowWord(lParam), HighWord(lParam), keys);
                }
                return 0;
            }
            case win::WM_LBUTTONDOWN:
            case win::WM_LBUTTONUP:
            case win::WM_LBUTTONDBLCLK:
            case win::WM_RBUTTONDOWN:
            case win::WM_RBUTTONUP:
            case win::WM_RBUTTONDBLCLK: {
                // Relies on the Win32 numbering, where down, up and double-click follow one
                // another for the left button and then for the right. WM_RBUTTONUP gives step 1,
                // so button 1 with action 0.
                bool right = msg >= win::WM_RBUTTONDOWN;
                uint32_t step = msg - (right ? win::WM_RBUTTONDOWN : win::WM_LBUTTONDOWN);
                uint32_t action = step == 0 ? 1 : step == 1 ? 0 : 2;
                c.OnMouse(right ? 1 : 0, action, LowWord(lParam), HighWord(lParam),
                          static_cast<uint32_t>(wParam));
                return 0;
            }
            case win::WM_MOUSELEAVE:
                c.mouseInside = false;
                c.OnMouse(4, 0, 0, 0, 0);
                return 0;
            default:
                // Application messages start at WM_USER; lower ones not handled above are dropped
                // with the answer 0.
                if (msg >= win::WM_USER) c.OnUserMessage(msg, wParam, lParam);
                return 0;
        }
    }

private:
    win::ControlWindow* window_;
    std::unique_ptr<Cctrl> cctrl_;
};

// The window procedure of "customprogress": a sunken frame and a blue bar for the fraction done.
class CustomProgressProc : public win::CustomWindowProc {
public:
    static constexpr uint32_t kShade = 0x969696;
    static constexpr uint32_t kLight = 0xFFFFFF;
    static constexpr uint32_t kBar = 0xFF9933;  // red 0x33, green 0x99, blue 0xFF

    intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        switch (msg) {
            case win::WM_SIZE:
                // A size has no sign, so the mask undoes the sign extension: a width of 40000
                // would otherwise become -25536.
                cx_ = LowWord(lParam) & 0xFFFF;
                cy_ = HighWord(lParam) & 0xFFFF;
                return 0;
            case win::WM_PAINT:
                Paint(reinterpret_cast<win::PaintSurface*>(wParam));
                return 0;
            default:
                return 0;
        }
    }
    double fraction = 0.0;

private:
    // The order matters: the background covers the whole window first, then dark top and left
    // lines with light bottom and right ones give the sunken look, and the bar goes inside them.
    void Paint(win::PaintSurface* s) {
        if (!s) return;
        s->FillRect({0, 0, cx_, cy_}, s->SystemColor(win::COLOR_BTNFACE));
        s->Line(0, cy_ + 1, 0, 0, kShade);
        s->Line(0, 0, cx_ - 1, 0, kShade);
        s->Line(cx_ - 1, 0, cx_ - 1, cy_ - 1, kLight);
        s->Line(cx_ - 1, cy_ - 1, 0, cy_ - 1, kLight);
        // For a width of 200, a fraction of 0.5 puts the right edge at 99 and a full bar ends at
        // 199, where the light frame line stands.
        int32_t right = static_cast<int32_t>(cx_ * fraction) - 1;
        s->FillRect({2, 2, right, cy_ - 1}, kBar);
    }
    int32_t cx_ = 0, cy_ = 0;
};

}  // namespace

// Ids aren't checked for duplicates: a second factory for the same id is kept and asked only when
// the earlier one passes. A null factory is refused.
bool RegisterCctrlFactory(uint32_t controlId, CctrlFactory factory) {
    if (!factory || Factories().size() >= kMaxCctrlFactories) return false;
    Factories().push_back({controlId, factory});
    return true;
}

void ClearCctrlFactories() {
    Factories().clear();
}

void RegisterFormCctrlClass() {
    win::RegisterCustomWindowClass("formcctrl", [](win::ControlWindow* w) { return new FormCctrlProc(w); });
}

// Each window gets a procedure object of its own, so the fraction and size of one bar don't affect
// another.
void RegisterCustomProgressClass() {
    win::RegisterCustomWindowClass("customprogress",
                                   [](win::ControlWindow*) { return new CustomProgressProc; });
}

FrmCctrlType::FrmCctrlType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    // The window must have handled WM_CREATE by now, or there is no Cctrl to fetch. In that case,
    // or when the window has another kind of procedure, cctrl_ stays null and the item ignores its
    // calls.
    auto* proc = dynamic_cast<FormCctrlProc*>(window->CustomProc());
    cctrl_ = proc ? proc->Control() : nullptr;
    if (!cctrl_) return;
    // The owner is set before Attach, so Attach can already reach the item. Without a matching
    // definition record the argument is 0.
    cctrl_->owner = this;
    const auto* arg = DefOfKind<CctrlItemDef>(def, kCctrlItemDef);
    cctrl_->Attach(form->Owner(), arg ? arg->argument : 0);
}

// The object outlives its item until the window goes; it must not reach the deleted item.
FrmCctrlType::~FrmCctrlType() {
    // The check leaves the pointer alone if another item has since become the owner.
    if (cctrl_ && cctrl_->owner == this) cctrl_->owner = nullptr;
}

// This and the calls below go to the Cctrl unchanged, index included. They replace the behaviour
// of FrmItemType, so what happens is decided by the Cctrl alone.
void FrmCctrlType::SetInt64(int64_t value, int32_t index) {
    if (cctrl_) cctrl_->SetInt64(value, index);
}
void FrmCctrlType::SetInt(int32_t value, int32_t index) {
    if (cctrl_) cctrl_->SetInt(value, index);
}
void FrmCctrlType::SetFloat(double value, int32_t index) {
    if (cctrl_) cctrl_->SetFloat(value, index);
}
void FrmCctrlType::SetText(const char* text, int32_t index) {
    if (cctrl_) cctrl_->SetText(text, index);
}
void FrmCctrlType::Enable(bool enable, int32_t index) {
    if (cctrl_) cctrl_->Enable(enable, index);
}
void FrmCctrlType::Show(bool show, int32_t index) {
    if (cctrl_) cctrl_->Show(show, index);
}
void FrmCctrlType::Clear(int32_t index) {
    if (cctrl_) cctrl_->Clear(index);
}
void FrmCctrlType::Select(int32_t index) {
    if (cctrl_) cctrl_->Select(index);
}
int32_t FrmCctrlType::GetX(int32_t arg) {
    // 0 stands both for a missing control and for a real position of 0.
    return cctrl_ ? cctrl_->GetX(arg) : 0;
}
void* FrmCctrlType::GetExtension(uint32_t arg) {
    return cctrl_ ? cctrl_->GetExtension(arg) : nullptr;
}

FrmCustomProgressType::FrmCustomProgressType(Formintl* form, win::ControlWindow* window, uint32_t id,
                                             const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    // Without a range record the defaults from the class stand, so values run from 0 to 100.
    if (const auto* range = DefOfKind<ProgressItemDef>(def, kProgressItemDef)) {
        min_ = range->min;
        max_ = range->max;
        step_ = range->step;
    }
}

void FrmCustomProgressType::SetFloat(double value, int32_t) {
    auto* proc = dynamic_cast<CustomProgressProc*>(window_->CustomProc());
    if (!proc) return;
    // Computed in double, so far-apart limits can't overflow. With limits 50 and 150, a value of
    // 75 gives 0.25. Limits in reverse order work too: from 100 down to 0, a value of 25 gives
    // 0.75. Equal limits would divide by zero, so there the bar is full from max_ on and empty
    // below it.
    double span = static_cast<double>(max_) - min_;
    double f = span != 0.0 ? (value - min_) / span : (value >= max_ ? 1.0 : 0.0);
    // Not greater than 0 (NaN included) is empty; not less than 1 is full.
    proc->fraction = f > 0.0 ? (f < 1.0 ? f : 1.0) : 0.0;
    window_->Repaint();
}

// The fraction is kept only in the window's procedure, so this reads back the clamped value, not
// the one passed to SetFloat.
double FrmCustomProgressType::Fraction() const {
    auto* proc = dynamic_cast<CustomProgressProc*>(window_->CustomProc());
    return proc ? proc->fraction : 0.0;
}
