// The library's load step and its module token.
//
// When vqapi32 is loaded (an ELF constructor stands in for the Windows entry
// point's process attach) it keeps a token of its own module, by which the
// library's own file can be found, and runs CheckLog(-1) on the message log.
// Whatever the load step uses is built on first use, so the order in which
// the library's static objects are constructed does not matter.
#pragma once

#include "include/vqapi32.h"
#include "platform/export.h"

namespace vqlibrary {

// An address inside the library, kept at load: the library's own module
// (installation paths are derived from its file). NULL before the load step.
const void* instance();

}  // namespace vqlibrary
