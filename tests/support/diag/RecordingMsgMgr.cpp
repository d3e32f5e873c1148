#include "tests/support/diag/RecordingMsgMgr.h"
