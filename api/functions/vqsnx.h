// The typed snapshot and event-manager functions of the C interface (vqsn_
// names ending in x) and their value record, declared in the public header.
#pragma once

#include "api/functions/vqxvalue.h"
#include "include/vqapi32.h"
#include "platform/export.h"
#include "platform/variant.h"
