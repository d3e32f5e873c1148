#pragma once
// The error dialog: one message under a caption, centred over the dialog that reports it, closed
// with "Ok".

#include "forms/forms_src/Form.h"

inline constexpr uint32_t kErrorDialogId = 522;
inline constexpr uint32_t kErrorDialogTextId = 2137;

class ErrorDialogForm : public Form {
public:
    explicit ErrorDialogForm(Form* parent);
    ~ErrorDialogForm() override;
};

// Shows `text` under `caption` modally over `parent` and returns when the user has closed it. The
// text names files, devices and peers' answers: it shows as one line (PeerText). `advice`, the
// program's own next step for the user, goes on a line of its own below it.
void showErrorDialog(const char* caption, const char* text, Form* parent, const char* advice = nullptr);

// Where the error dialog goes over its parent: centred, at least 10 units in from the parent's left
// and top, kept inside its right and bottom edges when it fits, and never left of 0.
void PlaceOverParent(int32_t px, int32_t py, int32_t pw, int32_t ph, int32_t dw, int32_t dh, int32_t* x,
                     int32_t* y);
