// The SQL functions of the C interface (vqsql_): statements on the server
// over the extended grid requests, and the descriptor areas (SQLDA) and
// value conversions that carry their columns and parameters; declared in
// the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
