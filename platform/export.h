// Marks a function of the library's exported C interface.
//
// Everything is built with hidden visibility; an exported function carries
// VQ_EXPORT at its definition and declaration, and its name is listed in an
// ordinal table (*.ordinals, "name ordinal", or the name alone where a function
// has no ordinal) from which the linker's export
// list is generated. Both are needed: a name missing from either stays hidden.
#pragma once

#define VQ_EXPORT extern "C" __attribute__((visibility("default")))
