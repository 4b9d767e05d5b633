// The process's buffering switch (vqut_setbuffering, vqut_isbuffered),
// exported so that programs which compile the buffering code in (the buffer
// server, the buffer utility) ask the library's switch and not a copy of
// their own. Declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
