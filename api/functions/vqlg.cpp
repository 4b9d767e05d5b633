// The vqlg_ family: the message log of the machine (api/runtime/messagelog.h)
// and the current server's own log.
#include "api/functions/vqlg.h"

#include "api/base/apicodes.h"
#include "api/runtime/messagelog.h"
#include "api/runtime/netclassic.h"
#include "platform/apiturn.h"

VQ_EXPORT int vqlg_putlog(const char* text) {
  const vqplat::apiturn turn;
  return vqlog::putlog(text);
}

VQ_EXPORT int vqlg_formputlog(const char* text, const char* source) {
  const vqplat::apiturn turn;
  return vqlog::formputlog(text, source);
}

// The unnamed second argument is accepted and ignored, so the text takes the same path as in
// vqlg_putlog.
VQ_EXPORT int vqlg_putoutput(const char* text, int) {
  const vqplat::apiturn turn;
  return vqlog::putlog(text);
}

// A null text is sent as an empty one. The runtime's transferred code becomes 0, and whatever else
// it returns is folded into homelognotsent, so the caller cannot tell one failure from another.
VQ_EXPORT int vqlg_puthomelog(const char* text) {
  const vqplat::apiturn turn;
  return netputhomelog(text ? text : "") == vqnet::transferred ? 0 : vqapicode::homelognotsent;
}

// Any nonzero value, negative ones included, switches the echo on.
VQ_EXPORT void vqlg_echotostderr(int32_t on) {
  const vqplat::apiturn turn;
  vqlog::setconsoleecho(on != 0);
}

VQ_EXPORT int vqlg_checklogfile(int mode, const char* filename) {
  const vqplat::apiturn turn;
  return vqlog::checklog(mode, filename);
}
