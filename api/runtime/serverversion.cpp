// The server's version: the request of the server utilities, its parse
// into major and minor numbers (made at every connection and by the version
// gates of the families), and the per-node cache of it.
#include "api/runtime/serverversion.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "api/base/apicodes.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netlog.h"
#include "api/runtime/vqmemstream.h"
#include "api/runtime/vqxproto.h"
#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "classes/vqstring.h"

namespace {

// The extended request type of the server version.
constexpr int32_t kTypeServerVersion = 22;

// A single flag for all nodes: a run of failed fetches gives one log line, and the next successful
// fetch arms it again.
bool fetchfailurelogged = false;

}  // namespace

// The reply is one sequential stream: the id, then the name, version and build texts, read in that
// order.
int32_t requestserverversion(int32_t* serverid, char* name, int32_t namelen, char* version, int32_t versionlen,
                             char* build, int32_t buildlen) {
  int32_t r = sendxrequest(vqx::kCodeRequest, kTypeServerVersion, 0, 0, nullptr, 0);
  if (r != vqnet::done) return r;
  vqx::Block block;
  int32_t total = 0;
  r = receivexreply(nullptr, &block, &total);
  if (r != vqnet::done) return r;
  if (!block && total > 0) return vqnet::linkfailed;
  VQmemistream is(vqx::blockbytes(block));
  int32_t id = 0;
  if (!vqgetint32(is, id)) return vqcode::readfailed;
  if (serverid != nullptr) *serverid = id;
  bool cut = false;
  struct Out {
    char* text;
    int32_t len;
  };
  // A text is read from the stream even when its buffer is null, because the next one starts where
  // it ends.
  for (const Out& out : {Out{name, namelen}, Out{version, versionlen}, Out{build, buildlen}}) {
    VQstring s;
    const int32_t st = s.activate(is);
    if (vqcode::isfailure(st)) return st;
    if (copyreplytext(s, out.text, out.len)) cut = true;
  }
  return cut ? vqapicode::textcut : 0;
}

int32_t parseserverversion(int32_t* major, int32_t* minor, char* build, int32_t buildlen) {
  char version[64] = {};
  const int32_t r = requestserverversion(nullptr, nullptr, 0, version, sizeof version, build, buildlen);
  // A cut text still counts as an answer and is parsed; the caller gets textcut all the same.
  if (r == 0 || r == vqapicode::textcut) {
    int32_t mj = -1, mn = -1;
    int runs = 0;
    // Digit runs from the second character on that follow a non-digit:
    // "V3.3" gives 3.3.
    for (size_t i = 1; version[i] != '\0' && runs < 2; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(version[i])) ||
          std::isdigit(static_cast<unsigned char>(version[i - 1])))
        continue;
      int64_t v = 0;
      size_t k = i;
      while (std::isdigit(static_cast<unsigned char>(version[k]))) {
        // Further digits are dropped once v reaches 100000000, so v is at most 999999999 and fits
        // the int32_t casts below.
        if (v < 100000000) v = v * 10 + (version[k] - '0');
        ++k;
      }
      if (runs == 0) {
        mj = static_cast<int32_t>(v);
        // A lone run is a whole version: "V4" gives 4.0.
        mn = 0;
      } else {
        mn = static_cast<int32_t>(v);
      }
      ++runs;
      // The loop's own increment then resumes at k, the first character after the run.
      i = k - 1;
    }
    if (major != nullptr) *major = mj;
    if (minor != nullptr) *minor = mn;
  } else if (r == vqapicode::notimplemented || r == vqapicode::badfunction) {
    // The failure code is still returned although the outputs are filled. When they are a node's
    // fields, major 2 stays there and later calls answer from it.
    if (major != nullptr) *major = 2;
    if (minor != nullptr) *minor = 1;
    if (build != nullptr && buildlen > 1) copyreplytext(VQstring("1.00"), build, buildlen);
  }
  return r;
}

// A major below 1 in the node means no version is held yet, so the fetch writes straight into the
// node's fields. Negative results go back to the caller unchanged; positive ones are logged and
// become 0.
int32_t nodeserverversion(int32_t* minor, char* build, int32_t size) {
  if (firstconnection() != 0) return 0;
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
