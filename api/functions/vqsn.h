// Snapshot and event-manager functions of the C interface (vqsn_); they
// and their records are declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
