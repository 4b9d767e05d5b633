// The process's buffering switch, exported so that programs which compile
// the buffering code in (the buffer server, the buffer utility) ask the
// library's switch and not a copy of their own.
#pragma once

#include <cstdint>

#include "platform/export.h"

// Sets the switch from the low byte of flag (non-zero: on) and returns the
// new state, 1 or 0. The switch starts on; buffering also needs [APIBUFFER]
// BUFFERING and the buffers opened at the first connection.
VQ_EXPORT unsigned char vqut_setbuffering(int32_t flag);

// The switch: 1 or 0.
VQ_EXPORT unsigned char vqut_isbuffered();
