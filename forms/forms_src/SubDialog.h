#pragma once
// A page of a tab control or the dialog inside a frame: a child dialog of a form whose controls get
// items of their own that report to that form. It keeps its own size; its controls follow it by their
// anchors when the tab or frame that places it is resized.

#include <cstdint>
#include <memory>
#include <vector>

#include "forms/window/WindowLayer.h"

class Formintl;
class FrmItemType;

class SubDialog : public win::DialogSink {
public:
    // Null when the dialog resource is missing (the reason goes to stderr).
    static std::unique_ptr<SubDialog> Create(Formintl* form, uint32_t dialogId);
    ~SubDialog() override;
    SubDialog(const SubDialog&) = delete;
    SubDialog& operator=(const SubDialog&) = delete;

    win::DialogWindow* Window() const { return window_; }
    const std::vector<FrmItemType*>& Items() const { return items_; }
    // Places the dialog at a rectangle of the form's client area, directly above `below`.
    void Place(const win::Rect& rect);
    void StackAbove(win::ControlWindow* below);
    void Show(bool show);

    void OnDialogSize(int32_t clientWidth, int32_t clientHeight) override;
    void OnDialogTimer() override {}
    void OnDialogUserMessage(uint32_t, int32_t) override {}
    void OnDialogEnter(win::ControlWindow* focus) override;
    void OnDialogCancel() override;
    void OnDialogDestroyed() override;
    void OnDialogCommand(uint32_t id) override;

private:
    SubDialog(Formintl* form, win::DialogWindow* window);
    void DeleteItems();

    Formintl* form_;
    win::DialogWindow* window_;
    std::vector<FrmItemType*> items_;
    int32_t clientWidth_ = 0, clientHeight_ = 0;
};
