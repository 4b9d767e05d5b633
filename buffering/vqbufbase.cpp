#include "buffering/vqbufbase.h"

#include "api/runtime/vqlg.h"

void VQbufbase::log(const char* text) { vqlg_formputlog(text, "VQ-API"); }
