#include "buffering/vqbufbase.h"

#include "api/functions/vqlg.h"

void VQbufbase::log(const char* text) { vqlg_formputlog(text, "VQ-API"); }
