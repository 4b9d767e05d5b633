// The server-version request as the connection makes it: an extended
// request without data (code 24, request type 22), its reply collected from
// the first message and its code-28 continuations, and the version parse.
// The extended protocol's general request sender and reply receiver take
// this exchange over when they exist; the results are theirs already.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "api/runtime/apicomm.h"
#include "api/runtime/connseams.h"
#include "api/runtime/netlog.h"
#include "classes/vqstring.h"

namespace {

constexpr int32_t SERVERVERSIONTYPE = 22;
// The version reply is a few texts; a larger total is not a version reply.
constexpr int32_t VERSIONREPLYMAX = 1 << 20;

bool fetchfailurelogged = false;

int32_t available() { return netavailable(); }

// Code 24 without data, then the data of the reply. 0, 2, -995 (a piece of
// another code), -998 (a total that cannot be held), or the reply code.
int32_t versionexchange(std::vector<char>& data) {
  setnetmsg(24, 12);
  netputint32(netpayload(), SERVERVERSIONTYPE);
  netputint32(netpayload() + 4, 0);
  netputint32(netpayload() + 8, 0);
  int rc = vqnetwrite();
  if (rc != 1) return rc;
  rc = vqnetread();
  if (rc != 1) return rc;
  const int32_t code = netmsgcode();
  if (code != 0 && code != 28) return code;
  if (available() < 8) return -995;
  const int32_t total = netgetint32(netpayload());
  if (total < 0 || total > VERSIONREPLYMAX) return -998;
  data.clear();
  data.reserve(static_cast<size_t>(total));
  int32_t piece = available() - 8;
  if (piece > total) piece = total;
  data.insert(data.end(), netpayload() + 8, netpayload() + 8 + piece);
  while (static_cast<int32_t>(data.size()) < total) {
    rc = vqnetread();
    if (rc != 1) return rc;
    if (netmsgcode() != 28) return -995;
    int32_t n = available();
    const int32_t rest = total - static_cast<int32_t>(data.size());
    if (n > rest) n = rest;
    if (n <= 0) return -995;
    data.insert(data.end(), netpayload(), netpayload() + n);
  }
  return 0;
}

// Copies a text cut to size - 1; true when it was cut.
bool copytext(char* out, int32_t size, const VQstring& s) {
  if (out == nullptr || size <= 0) return false;
  const uint32_t n = s.length() < static_cast<uint32_t>(size - 1) ? s.length() : static_cast<uint32_t>(size - 1);
  if (n) std::memcpy(out, s.text(), n);
  out[n] = '\0';
  return n < s.length();
}

// The server id, name, version text and build text of the reply.
int32_t getserverversion(char* version, int32_t versionlen, char* build, int32_t buildlen) {
  std::vector<char> data;
  int32_t rc = versionexchange(data);
  if (rc != 0) return rc;
  std::istringstream is(std::string(data.data(), data.size()));
  char id[4];
  if (!is.read(id, 4)) return -15000;
  VQstring name, vers, bld;
  if ((rc = name.activate(is)) != 0) return rc;
  if ((rc = vers.activate(is)) != 0) return rc;
  if ((rc = bld.activate(is)) != 0) return rc;
  bool cut = copytext(version, versionlen, vers);
  cut = copytext(build, buildlen, bld) || cut;
  return cut ? -411 : 0;
}

bool isdigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t connserverversion(int32_t* major, int32_t* minor, char* build, int32_t buildlen) {
  char version[64] = "";
  const int32_t rc = getserverversion(version, sizeof version, build, buildlen);
  if (rc == 0 || rc == -411) {
    *major = -1;
    *minor = -1;
    // Numbers are runs of digits behind a non-digit, from the second
    // character on: the first is the major, the second the minor.
    int found = 0;
    for (size_t i = 1; version[i] && found < 2; ++i) {
      if (!isdigit(version[i]) || isdigit(version[i - 1])) continue;
      int32_t v = 0;
      while (isdigit(version[i])) v = v * 10 + (version[i++] - '0');
      --i;
      if (found++ == 0) {
        *major = v;
        *minor = 0;
      } else {
        *minor = v;
      }
    }
  } else if (rc == -1000 || rc == -991) {
    *major = 2;
    *minor = 1;
    if (build && buildlen > 1) std::snprintf(build, static_cast<size_t>(buildlen), "%s", "1.00");
  }
  return rc;
}

int32_t connfastserverversion(int32_t* minor, char* build, int32_t size) {
  if (currentnode() == nullptr && vqconnect(processname()) != 0) return 0;
  VQnode* n = currentnode();
  if (n == nullptr) return 0;
  if (n->major < 1) {
    const int32_t rc = connserverversion(&n->major, &n->minor, n->build, sizeof n->build);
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
