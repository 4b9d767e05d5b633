#include "api/runtime/library.h"

#include "api/runtime/messagelog.h"

namespace {

const void* moduleinstance = nullptr;

// Process attach. There is no detach work: the log's state is never
// destroyed, so records written while the process exits still find it.
__attribute__((constructor)) void libraryattach() {
  moduleinstance = reinterpret_cast<const void*>(&libraryattach);
  vqlog::checklog(-1, nullptr);
}

}  // namespace

namespace vqlibrary {

const void* instance() { return moduleinstance; }

}  // namespace vqlibrary

VQ_EXPORT int WEP(int) { return 1; }
