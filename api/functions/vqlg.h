// The vqlg_ family: the message log vqpc.log (api/runtime/messagelog.h) and
// the current server's own log, declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"
