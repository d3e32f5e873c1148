/*
 * Refuses a password too long to store, putting the kept one back in the edit before the modal
 * error dialog opens.
 */
#include "comm_method_dlgs/PasswordField.h"

#include <cstring>

#include "common_dlgs/ErrorDialog.h"
#include "forms/forms_src/Form.h"
#include "tools/tools_src/TextBasics.h"

bool AcceptPassword(Form* form, uint32_t id, const char* entered, const char* kept) {
    // A null `entered` counts as acceptable; a length of 158 passes, 159 is refused.
    if (!entered || std::strlen(entered) <= kMaxStoredPasswordLength) return true;
    char message[256];
    FormatText(message, sizeof message,
               "The password is too long to be saved: use at most %d characters. The previous password "
               "is kept.",
               static_cast<int>(kMaxStoredPasswordLength));
    form->SetItemText(id, kept ? kept : "", -1);
    showErrorDialog("Error", message, form);
    return false;
}
