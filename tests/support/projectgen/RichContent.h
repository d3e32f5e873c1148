#pragma once
// Content a user has: blocks of every type with their fields away from the defaults (point lists, name
// lists, text lists, schedules, formulas, remote references), page items of every kind, and one project
// that holds every record kind the project file has, written by the model.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "project_model/FncBlkDef.h"
#include "project_model/ProjectMgr.h"
#include "project_model/StoredPageItems.h"

namespace projectgen {

// Connects the inputs to the sources "src1", "src2", ... with the values 1.5, 3, ..., their aux flags
// 1, 2, ... and their kinds counting 1, 2, 0, ...
void NameInputs(std::initializer_list<BlockInputRef*> inputs);

// Sets the fields of `block`'s own type away from their defaults (a block of a type 1..41).
void GiveNonDefaultContent(FncBlkDef* block);

// An item of `kind` with its fields away from their defaults; null for a kind no item class stands for.
std::unique_ptr<vPageItemDef> SamplePageItem(int32_t kind);

// Fills the empty `project` with every record kind, each with non-default content: controllers of every
// mode, channels of every port kind with their settings, ordinary devices, a device copy and a device
// that nests a controller, a device holding a block of every type whose inputs all name blocks it has,
// history settings, attachments, recording settings, a page with an item of every kind, project
// records, a title and named objects.
void AddEveryRecordKind(ProjectMgr* project);

// That project as the model writes it, the same bytes on every run; with `deletedBlock` of the device
// that holds every block type deleted, as a user deletes one (the inputs that named it stay).
std::vector<uint8_t> EveryRecordKindBytes(const char* deletedBlock = nullptr);

// Its local controller, named as the upload expects a program file's to be, and the device of it that
// holds a block of every type, as the tools name it.
inline constexpr char kMainController[] = "DefaultController";
inline constexpr char kEveryBlockTypeDevice[] = "DefaultController/Line1/1";

}  // namespace projectgen
