#pragma once
// The selection dialog: the user picks one name of a list, clears the choice, or closes it without
// one. The caller owns the chosen index and the picked flag and reads them after the modal run.

#include <cstdint>

#include "forms/forms_src/Form.h"
#include "tools/tools_src/NameList.h"

inline constexpr uint32_t kNameListDialogId = 606;
inline constexpr uint32_t kNameListListId = 1212;
inline constexpr uint32_t kNameListSelectId = 1164;
inline constexpr uint32_t kNameListNoneId = 6;
inline constexpr uint32_t kNameListCancelId = 5;

class NameListDlgImpl : public Form {
public:
    // Lists `names` in list 1212; picked := 0; the row of a chosen index within the list is selected.
    NameListDlgImpl(Form* parent, NameList* names, int32_t* chosenIndex, uint8_t* picked);

    bool ItemSelect(uint32_t id, int32_t index, int32_t state) override;
    bool Action(uint32_t id) override;

private:
    int32_t* chosenIndex_;
    uint8_t* picked_;
    int32_t currentRow_ = -1;
};
