// The vqut_ family: error texts, the buffering switch, connection functions
// and server utilities, declared in the public header.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"

// Internal to the library.

// Removes the trailing blanks of text in place; returns text (NULL for NULL).
char* trimtrailing(char* text);
