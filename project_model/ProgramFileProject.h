#pragma once
// Program files: a tagged record 3025 (version 100) wrapping a project file image.

#include <cstdint>
#include <string>
#include <vector>

class ProjectMgr;

inline constexpr uint32_t kProgramFileRecordType = 3025;
inline constexpr int32_t kProgramFileRecordVersion = 100;

// How a refused record is told: the job dialog's short texts or the file check's longer ones.
struct ProgramFileTexts {
    const char* wrongType;
    const char* wrongVersion;
};
inline constexpr ProgramFileTexts kLoadTexts = {"invalid file def", "invalid file ver"};
inline constexpr ProgramFileTexts kCheckTexts = {"Cannot open file, Invalid file def",
                                                 "Cannot open file, Invalid file ver"};

// Reads the program file at `path` into `manager`. False with `error` (the record's fault or the
// project loader's text) when it cannot be loaded; the manager then holds what the loader left.
// `isProgramFile` (when given) tells whether the file's header is a program file's.
bool LoadProgramFileProject(const char* path, ProjectMgr* manager, const ProgramFileTexts& texts,
                            std::string* error, bool* isProgramFile = nullptr);
// The same over the bytes of a program file already read; `path` (may be null) names it in the warnings.
bool LoadProgramFileBytes(const std::vector<uint8_t>& bytes, const char* path, ProjectMgr* manager,
                          const ProgramFileTexts& texts, std::string* error, bool* isProgramFile = nullptr);

// Reads a project file, or else a program file that wraps one (as "Load Program File" reads it), into
// `manager`. False, with `error` giving the reason of each reader, when it is neither.
bool LoadProjectOrProgramFile(ProjectMgr* manager, const char* path, std::string* error);
