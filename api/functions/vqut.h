// The vqut_ family: error texts, server utilities and connection functions,
// declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
