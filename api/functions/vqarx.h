// The typed archive functions of the C interface (vqar_ names ending in x)
// and their mode bits, declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
