// The classic archive functions of the C interface (vqar_), declared in the
// public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
