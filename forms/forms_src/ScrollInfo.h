#pragma once
// The row-scrolling owner an item reports keys and focus to. Outside a scrolling section every item has
// a one-row, one-column owner of its own.

#include <cstdint>

class ScrollInfo {
public:
    virtual uint32_t GetSectionId() = 0;
    virtual int32_t GetFirstRow() = 0;
    virtual int32_t GetVisibleRows() = 0;
    virtual int32_t GetColumnCount() = 0;
    virtual uint32_t GetCellId(int32_t column) = 0;
    virtual bool OnKeyDown(uint32_t virtualKey, uint32_t itemId) = 0;
    virtual void OnItemFocus(uint32_t itemId) = 0;
    virtual void Release() = 0;

protected:
    virtual ~ScrollInfo() = default;
};

class DummyScrollInfo : public ScrollInfo {
public:
    explicit DummyScrollInfo(uint32_t id) : id_(id) {}
    uint32_t GetSectionId() override { return id_; }
    int32_t GetFirstRow() override { return 0; }
    int32_t GetVisibleRows() override { return 1; }
    int32_t GetColumnCount() override { return 1; }
    uint32_t GetCellId(int32_t) override { return id_; }
    bool OnKeyDown(uint32_t, uint32_t) override { return false; }
    void OnItemFocus(uint32_t) override {}
    void Release() override { delete this; }

private:
    uint32_t id_;
};
