// Point attribute functions of the C interface (vqpt_), declared in the
// public header, and the deviation percentage they compute.
#pragma once

#include <stdint.h>

#include "include/vqapi32.h"
#include "platform/export.h"

// The percentage of a raw deviation (type 'R': of 32767, 'I': of the span,
// 'D': itself), clamped to 0 to 100; a NaN or an unknown type gives 0.
double deviationpercent(char type, float span, int16_t raw);
