#pragma once
// Items that place further windows into a dialog: the tab control with one page dialog per tab, the
// gray frame that hosts one dialog, and the toolbar with switchable sets of buttons.

#include <cstdint>
#include <memory>
#include <vector>

#include "forms/forms_src/FrmItemType.h"
#include "forms/forms_src/SubDialog.h"

namespace win {
class TabWindow;
class ToolBarWindow;
}  // namespace win

class FrmTabType : public FrmItemType {
public:
    static constexpr size_t kMaxPages = 25;
    FrmTabType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    ~FrmTabType() override;
    intptr_t OnNotify(int32_t code) override;
    bool Relayout(const DeferInfo& info) override;
    std::vector<SubDialog*> GetSubWindows() const override;
    void Select(int32_t index) override;
    void Clear(int32_t index) override;
    void SetText(const char* text, int32_t index) override;
    // Shows page i (hiding the current one) and reports the tab to the form.
    void ShowPage(int32_t index);
    // The current tab is gone: its page goes too, and no page is current.
    void HideCurrentPage();

private:
    void PlacePages();
    win::TabWindow* tabs_;
    std::vector<std::unique_ptr<SubDialog>> pages_;
    int32_t currentPage_ = 0;
};

class FrmFrameType : public FrmItemType {
public:
    FrmFrameType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    ~FrmFrameType() override;
    bool Relayout(const DeferInfo& info) override;
    std::vector<SubDialog*> GetSubWindows() const override;

private:
    std::unique_ptr<SubDialog> dialog_;
};

class FrmToolBarType : public FrmItemType {
public:
    static constexpr size_t kMaxSets = 20;
    // A set longer than this is cut: its end record is missing.
    static constexpr size_t kMaxButtonsPerSet = 256;
    FrmToolBarType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t commandId) override;
    void Enable(bool enable, int32_t position) override;
    void Select(int32_t setIndex) override;
    void SetInt(int32_t value, int32_t position) override;
    // A filter: byte i of `mask` (the first n) says whether button i of the current set is shown.
    void SetText(const char* mask, int32_t n) override;

private:
    void Rebuild();
    win::ToolBarWindow* bar_;
    std::vector<std::vector<const ToolButton*>> sets_;
    std::vector<const ToolButton*> shown_;
    int32_t currentSet_ = 0;
    int32_t selectedButton_ = -1;
};
