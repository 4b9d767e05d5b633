#include "api/runtime/library.h"

#include "api/runtime/messagelog.h"
#include "platform/version.h"
#include "vqversion.h"

// The library's version record, read by name by programs that show which
// API library they use. The product version text is left empty, so that
// readers show the four numbers.
extern "C" {
extern __attribute__((visibility("default"))) const vqplat::versionrecord vq_versionrecord;
}
const vqplat::versionrecord vq_versionrecord = {nullptr, {VQ_VERSION_NUMBERS}};

namespace {

const void* moduleinstance = nullptr;

// Process attach. There is no detach work: the log's state is never
// destroyed, so records written while the process exits still find it.
__attribute__((constructor)) void libraryattach() {
  moduleinstance = reinterpret_cast<const void*>(&libraryattach);
  (void)vqlog::checklog(-1, nullptr);  // a rotation that fails is logged by it
}

}  // namespace

namespace vqlibrary {

const void* instance() { return moduleinstance; }

}  // namespace vqlibrary

VQ_EXPORT int WEP(int) { return 1; }
