#pragma once
// The process-wide list of open forms (at most 50), in registration order. GUI thread only.

#include <cstdint>

class Formintl;

constexpr int32_t kMaxForms = 50;

// Appends a form; nothing happens when it is registered already or the list is full.
void AddForm(Formintl* form);
// Removes a form, keeping the order of the others; nothing happens when it is not registered.
void RemoveForm(Formintl* form);
bool IsFormRegistered(const Formintl* form);
int32_t RegisteredFormCount();
Formintl* RegisteredForm(int32_t index);
// Closes every registered form whose parent is `form` (depth first: each Close closes its own children).
void CloseChildForms(Formintl* form);
