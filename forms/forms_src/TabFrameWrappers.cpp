// Tab controls with their page dialogs, and gray frames with the dialog they host.

#include "forms/forms_src/ContainerWrappers.h"
#include "forms/forms_src/Form.h"
#include "forms/forms_src/Formintl.h"
#include "forms/window/ViewControls.h"
#include "forms/window/WinDefs.h"
#include "tools/tools_src/TokenLists.h"

// Without a tab definition or a tab control the item stays without pages, and the other methods
// cope with an empty pages_. Titles are split at tab characters, one tab for each token.
FrmTabType::FrmTabType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), tabs_(window->Tabs()) {
    const auto* tabDef = DefOfKind<TabItemDef>(def, kTabItemDef);
    if (!tabDef || !tabs_) return;
    sTokens titles(tabDef->tabTitles, "\t", 0);
    for (int32_t i = 0; i < titles.Count(); ++i) tabs_->InsertTab(i, titles.Token(i));
    // A zero id ends the list, and kMaxPages limits the pages kept.
    for (const uint32_t* page = tabDef->pageDialogIds; page && *page && pages_.size() < kMaxPages; ++page) {
        std::unique_ptr<SubDialog> dialog = form->CreateSubDialog(static_cast<uint16_t>(*page));
        if (!dialog) continue;
        dialog->StackAbove(window_);
        // Only the first page shows: pages lie on top of each other.
        dialog->Show(pages_.empty());
        pages_.push_back(std::move(dialog));
    }
    PlacePages();
    currentPage_ = 0;
}

FrmTabType::~FrmTabType() = default;

// The display area is worked out from anchorRect_, so this has to run again whenever that
// rectangle changes. Hidden pages are placed too and need no placing when they are shown.
void FrmTabType::PlacePages() {
    if (!tabs_) return;
    win::Rect area = tabs_->DisplayArea(anchorRect_);
    for (auto& page : pages_) page->Place(area);
}

bool FrmTabType::Relayout(const DeferInfo& info) {
    FrmItemType::Relayout(info);
    PlacePages();
    return true;
}

std::vector<SubDialog*> FrmTabType::GetSubWindows() const {
    std::vector<SubDialog*> out;
    for (const auto& page : pages_) out.push_back(page.get());
    return out;
}

// Swaps the visible page, then reports the tab as selected. Moving the focus can run application
// code that destroys this item, hence the life check before members are touched. A tab without a
// page hides the old page and shows none, and the report still goes out.
void FrmTabType::ShowPage(int32_t index) {
    std::weak_ptr<int> life = Life();
    if (form_->Window()) form_->Window()->CycleFocus();  // an edit with the focus commits first
    if (life.expired()) return;
    if (!pages_.empty() && index != currentPage_) {
        if (currentPage_ >= 0 && currentPage_ < static_cast<int32_t>(pages_.size()))
            pages_[static_cast<size_t>(currentPage_)]->Show(false);
        if (index >= 0 && index < static_cast<int32_t>(pages_.size()))
            pages_[static_cast<size_t>(index)]->Show(true);
        currentPage_ = index;
    }
    OwnerForm()->ItemSelect(id_, index, 1);
}

intptr_t FrmTabType::OnNotify(int32_t code) {
    if (code == win::TCN_SELCHANGE && tabs_) ShowPage(tabs_->CurrentTab());
    return 0;
}

// Index -1 means the last tab: with 4 tabs it becomes 3, and with none it becomes 0 and fails the
// range check. Selecting the tab that is already current sends no report.
void FrmTabType::Select(int32_t index) {
    if (!tabs_) return;
    int32_t count = tabs_->TabCount();
    if (index == -1) index = count > 0 ? count - 1 : 0;
    if (index < 0 || index >= count) return;
    bool already = tabs_->CurrentTab() == index;
    tabs_->SetCurrentTab(index);
    if (!already) ShowPage(index);
}

// A negative index removes every tab, another index just that one. The current tab is reported as
// deselected while it still exists.
void FrmTabType::Clear(int32_t index) {
    if (!tabs_) return;
    std::weak_ptr<int> life = Life();
    int32_t count = tabs_->TabCount();
    if (index < 0) {
        OwnerForm()->ItemSelect(id_, tabs_->CurrentTab(), 0);
        if (life.expired()) return;
        tabs_->DeleteAllTabs();
        HideCurrentPage();
        return;
    }
    if (index >= count) return;
    const bool current = index == tabs_->CurrentTab();
    if (current) {
        OwnerForm()->ItemSelect(id_, index, 0);
        // The handler may have destroyed this item or removed tabs, so the index is checked
        // against a fresh count.
        if (life.expired() || index >= tabs_->TabCount()) return;
    }
    tabs_->DeleteTab(index);
    if (current) HideCurrentPage();
}

// With currentPage_ at -1, the next ShowPage has no old page to hide and treats index 0 as a
// change.
void FrmTabType::HideCurrentPage() {
    if (currentPage_ >= 0 && currentPage_ < static_cast<int32_t>(pages_.size()))
        pages_[static_cast<size_t>(currentPage_)]->Show(false);
    currentPage_ = -1;
}

// With 3 tabs, -1 becomes 2 and renames the last tab, while -2 becomes 3 and appends one. With no
// tabs both become 0, which equals the count, so a first tab is inserted.
void FrmTabType::SetText(const char* text, int32_t index) {
    if (!tabs_) return;
    int32_t count = tabs_->TabCount();
    if (index == -1) index = count > 0 ? count - 1 : 0;
    if (index == -2) index = count;
    if (index < 0 || index > count) return;
    if (index < count) {
        tabs_->SetTabText(index, text);
    } else {
        tabs_->InsertTab(index, text);
    }
}

FrmFrameType::FrmFrameType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    const auto* frameDef = DefOfKind<FrameItemDef>(def, kFrameItemDef);
    if (!frameDef) return;
    dialog_ = form->CreateSubDialog(static_cast<uint16_t>(frameDef->dialogId));
    if (!dialog_) return;
    dialog_->Place(anchorRect_);
    dialog_->StackAbove(window_);
}

FrmFrameType::~FrmFrameType() = default;

// The base class goes first because the dialog is placed by anchorRect_.
bool FrmFrameType::Relayout(const DeferInfo& info) {
    FrmItemType::Relayout(info);
    if (dialog_) dialog_->Place(anchorRect_);
    return true;
}

std::vector<SubDialog*> FrmFrameType::GetSubWindows() const {
    if (!dialog_) return {};
    return {dialog_.get()};
}
