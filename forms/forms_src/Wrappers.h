/*
 * Declares one FrmItemType subclass for each simple control kind, all built from the same four
 * arguments, so that one switch can create any of them. Control events come in through OnCommand,
 * OnNotify, OnFocus and OnKeyDown, while the form's requests come in through SetInt, SetText,
 * SetFloat and the like. The meaning of the index argument belongs to each class. What a class
 * must remember between the two directions it keeps in its private fields.
 */
#pragma once
// The wrappers of the standard controls: each turns its control's notifications into Action,
// ItemSelect and ItemChange calls and gives the item operations their meaning for that control.

#include <cstdint>
#include <memory>

#include "forms/forms_src/FrmItemType.h"

class FrmPushBtnType : public FrmItemType {
public:
    FrmPushBtnType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void Enable(bool enable, int32_t index) override;
    void SetInt(int32_t resourceId, int32_t index) override;

private:
    // Has no initializer, so the constructor must set it before an image is shown.
    win::ImageKind imageType_;
    // Resource ids; 0 stands for no image, as ControlWindow::SetImage clears the picture for it.
    uint32_t image_ = 0, disabledImage_ = 0;
};

class FrmCheckBtnType : public FrmItemType {
public:
    FrmCheckBtnType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void Enable(bool enable, int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;

private:
    void ShowStateImage();
    bool hasImages_ = false;
    win::ImageKind imageType_ = win::ImageKind::kBitmap;
    uint32_t uncheckedImage_ = 0, checkedImage_ = 0;
    bool disabled_ = false;
    bool checked_ = false;
    // Not initialized here, unlike the fields above it, so the constructor has to fill it.
    uint32_t style_;
};

class FrmRadioBtnType : public FrmItemType {
public:
    FrmRadioBtnType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void SetInt(int32_t value, int32_t index) override;

private:
    void ShowStateImage(bool checked);
    bool hasImages_ = false;
    win::ImageKind imageType_ = win::ImageKind::kBitmap;
    uint32_t uncheckedImage_ = 0, checkedImage_ = 0;
    // Both ids lack an initializer and must be set in the constructor.
    uint32_t firstId_, lastId_;
};

class FrmEditType : public FrmItemType {
public:
    static constexpr int32_t kAppendLineLimit = 100;
    FrmEditType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void SetText(const char* text, int32_t index) override;
    void Clear(int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;

private:
    void Commit();
    bool dirty_ = false;
    bool commitOnChange_ = false;
};

class FrmComboType : public FrmItemType {
public:
    FrmComboType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    ~FrmComboType() override;
    void OnCommand(uint32_t code, int32_t arg) override;
    void OnFocus(bool gained) override;
    bool OnKeyDown(uint32_t virtualKey) override;
    void SetIdHigh(uint16_t high) override;
    void SetScrollInfo(ScrollInfo* info) override;
    void TakeFocus() override;
    uint32_t GetStyle() const override;
    void Clear(int32_t index) override;
    void Select(int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;
    void SetText(const char* text, int32_t index) override;

private:
    // Owned by the combo box and deleted with it. It may stay null: a combo box of the
    // CBS_DROPDOWNLIST style has no edit field, and the window's EditField() then answers null.
    std::unique_ptr<FrmItemType> editItem_;
};

class FrmListBoxType : public FrmItemType {
public:
    FrmListBoxType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void Clear(int32_t index) override;
    void Select(int32_t index) override;
    void SetInt(int32_t value, int32_t index) override;
    void SetText(const char* text, int32_t index) override;

private:
    bool multiSelect_;
};

// There is no event override because the Qt progress bar behind it sends no command.
class FrmProgressType : public FrmItemType {
public:
    FrmProgressType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void SetFloat(double value, int32_t index) override;
};

// The Qt side reports a new value as SB_THUMBPOSITION with the value as the argument.
class FrmUpDownType : public FrmItemType {
public:
    FrmUpDownType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void SetFloat(double value, int32_t index) override;
};

// During a drag the Qt side sends SB_THUMBTRACK, and on release SB_THUMBPOSITION followed by
// SB_ENDSCROLL.
class FrmSliderType : public FrmItemType {
public:
    FrmSliderType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void SetInt(int32_t value, int32_t index) override;
    void SetFloat(double value, int32_t index) override;

private:
    bool trackReports_;
};

// The Qt side puts the thumb back after a step or a drag, so the position reported with the
// command shows once it has been set on the control again.
class FrmScrlBarType : public FrmItemType {
public:
    FrmScrlBarType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    void OnCommand(uint32_t code, int32_t arg) override;
    void SetInt(int32_t value, int32_t index) override;
};

class FrmIconType : public FrmItemType {
public:
    using FrmItemType::FrmItemType;
    void SetInt(int32_t iconId, int32_t index) override;

private:
    // Starts at -1, not 0, as 0 is itself a meaningful id: the one that clears the image.
    int32_t iconId_ = -1;
};

class FrmBmpType : public FrmItemType {
public:
    using FrmItemType::FrmItemType;
    void SetInt(int32_t bitmapId, int32_t index) override;
    void SetText(const char* path, int32_t index) override;
};

// Uses OnNotify rather than OnCommand because the Qt picker reports its changes as the
// notification DTN_DATETIMECHANGE.
class FrmDateTimeType : public FrmItemType {
public:
    FrmDateTimeType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    intptr_t OnNotify(int32_t code) override;
    void SetText(const char* format, int32_t index) override;
    void SetInt64(int64_t fileTime, int32_t index) override;

private:
    win::SystemTime time_;
};

// The Qt calendar reports a chosen day as the notification MCN_SELECT, and its GetDateTime gives
// that day at midnight.
class FrmCalType : public FrmItemType {
public:
    FrmCalType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def);
    intptr_t OnNotify(int32_t code) override;
    void SetInt64(int64_t fileTime, int32_t index) override;

private:
    win::SystemTime time_;
};
