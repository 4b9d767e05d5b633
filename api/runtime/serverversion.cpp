// The cached server version of the current node: fetched once per node with
// parseserverversion (the server utilities), then answered from the node.
#include <cstdio>

#include "api/functions/vqutinternal.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/connseams.h"
#include "api/runtime/netlog.h"

namespace {

bool fetchfailurelogged = false;

}  // namespace

int32_t connfastserverversion(int32_t* minor, char* build, int32_t size) {
  if (currentnode() == nullptr && vqconnect(processname()) != 0) return 0;
  VQnode* n = currentnode();
  if (n == nullptr) return 0;
  if (n->major < 1) {
    const int32_t rc = parseserverversion(&n->major, &n->minor, n->build, sizeof n->build);
    if (rc < 0) return rc;
    if (rc > 0) {
      if (!fetchfailurelogged) netlog("Error %d in fastserverversion", rc);
      fetchfailurelogged = true;
      return 0;
    }
    fetchfailurelogged = false;
  }
  if (build && size > 1) std::snprintf(build, static_cast<size_t>(size), "%s", n->build);
  if (minor) *minor = n->minor;
  return n->major;
}
