#pragma once
// The comm definition in the settings file, stored as a comm channel without devices: the channel's
// name record, the channel record and its port record with the settings of every kind.

#include <string>

#include "commDlgs/CommPortSettings.h"

class pStreamW;
class pStreamR;

// Writes the definition into `parent`. The server-gateway password is written protected; when that
// is not possible it is left out and `warning` says so.
void SaveCommDefRecord(pStreamW* parent, const UploadCommDef& def, std::string* warning);
// Reads a definition at the parent's cursor; false, leaving `def` at its defaults, when the records
// are not there or not whole.
bool LoadCommDefRecord(pStreamR* parent, UploadCommDef* def);
