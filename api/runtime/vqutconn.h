// Connection functions of the C interface (declared in the public header):
// connecting, choosing servers, logging in, the process name, and what the
// library knows of the network.
//
// Text outputs are cut to the caller's size minus one and NUL-terminated; a
// size below 1 writes nothing. A NULL text argument counts as empty.
#pragma once

#include <stdint.h>

#include "include/vqapi32.h"
#include "platform/export.h"

// Internal to the library.

// Removes the trailing blanks of text in place; returns text (NULL for NULL).
char* trimtrailing(char* text);
