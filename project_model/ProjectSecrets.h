#pragma once
// The project file keeps the passwords of server gateways, network and remote controllers and the
// HTTP service's login texts in the clear (older files and the peers' tools read them so): a file
// that holds one is made readable by its owner only.

struct ProjectData;

bool ProjectHoldsPassword(const ProjectData& data);
