// The time functions of the C interface (vqtm_) and their calendar record,
// declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
