// Single-line, password and multi-line edits: when a text is committed, and the log-pane append mode.

#include <string>

#include "forms/forms_src/Form.h"
#include "forms/forms_src/Wrappers.h"
#include "forms/window/WinDefs.h"

FrmEditType::FrmEditType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    if (const auto* edit = DefOfKind<EditItemDef>(def, kEditItemDef)) commitOnChange_ = edit->editFlags & 1;
}

void FrmEditType::OnCommand(uint32_t code, int32_t) {
    switch (code) {
        case win::EN_CHANGE:
            if (commitOnChange_) {
                Commit();
            } else {
                dirty_ = true;
            }
            break;
        case win::EN_KILLFOCUS:
        case 0:  // Enter, handed to the focused control
            if (dirty_) Commit();
            break;
        default:
            break;
    }
}

// Offers the text to the form; a form that refuses it gets it again at the next trigger.
void FrmEditType::Commit() {
    TextValue value(window_->GetText());
    std::weak_ptr<int> life = Life();
    bool accepted = OwnerForm()->ItemChange(id_, value, window_->CaretIndex());
    if (!life.expired() && accepted) dirty_ = false;
}

void FrmEditType::SetText(const char* text, int32_t index) {
    dirty_ = false;
    window_->SetRedraw(false);
    if (index == -1) {
        window_->SetText(text);
    } else if (index == -2) {
        std::string current = window_->GetText();
        int32_t lines = window_->LineCount();
        if (lines >= kAppendLineLimit) {
            // Keep the last 99 lines, so that the new one makes 100.
            int32_t start = window_->LineIndex(lines - (kAppendLineLimit - 1));
            if (start > 0 && static_cast<size_t>(start) <= current.size())
                current.erase(0, static_cast<size_t>(start));
        }
        current += "\r\n";
        current += text ? text : "";
        window_->SetText(current.c_str());
    }
    window_->ScrollLines(window_->LineCount() - 1);
    window_->SetRedraw(true);
    window_->Repaint();
}

void FrmEditType::Clear(int32_t index) {
    if (index < 0) SetText("", -1);
}

void FrmEditType::SetInt(int32_t value, int32_t index) {
    std::string text = std::to_string(value);
    SetText(text.c_str(), index);
}
