#pragma once
// Backup copies of project files of older versions, in the folder "PrjBck" beside the program.

#include <string>

// The backup path of the project file at `path` read with `versionText`: the program's folder,
// "PrjBck/", the file's name without folder and extension, "_", the version text and ".prjbck".
// Both texts come from outside, so each is reduced to letters, digits, '.', '_' and '-' (others
// become '_'). Empty when the result holds "..", would leave the folder, or does not fit in 255
// characters.
std::string MakeProjectBackupPath(const char* path, const char* versionText);
// Copies the file at `path` to its backup path, replacing an earlier copy of the same name (never
// writing through a link there: the program's folder may be shared); a "PrjBck" of another user, or
// one that the writers' rule refuses (WriteRefusal), is not used. The copy has the file's mode, or
// only its owner may read it when the project holds a password. False when no copy was made; a
// failure never stops the load that asked for it.
bool MakeProjectBackup(const char* path, const char* versionText, bool holdsPassword);
