// The copy of vqlogin.ini's servers into the registry, and the server-id
// query through vqapi32's connection functions.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/base/apicodes.h"
#include "include/vqapi32.h"
#include "include/vqreg.h"
#include "platform/profile.h"
#include "registry/vqregerror.h"
#include "registry/vqregtext.h"

using vqreg::format;
using vqreg::regtext;
using vqreg::SetLastErrorMessage;

namespace {

// Read back as a profile default, it means the key is absent.
constexpr const char* kMarker = "~!~#~!~";
constexpr size_t kPathMax = 259;
// Counted without the terminator. LoadLoginIni's node buffer is one longer, so a node that
// ParseNodeIdentifier accepts fits its strcpy.
constexpr size_t kNodeMax = 43;

bool isset(const char* value) { return std::strcmp(value, kMarker) != 0; }

// The candidate "<dir>\dat\vqlogin.ini" when its [DEFAULTS] VQSERVER is set
// (an empty value counts as set).
bool trycandidate(const char* dir, std::string& path, std::string& defaultServer) {
  const std::string candidate = format("%s\\dat\\vqlogin.ini", dir);
  if (candidate.size() > kPathMax) return false;
  char server[40];
  vqplat::getprivateprofilestring("DEFAULTS", "VQSERVER", kMarker, server, sizeof server, candidate.c_str());
  if (!isset(server)) return false;
  // Both outputs are set together and only here, so a refused candidate leaves them unchanged for
  // the next try.
  path = candidate;
  defaultServer = server;
  return true;
}

// Tries the VQPCSHARE directory first, then VQHOME; a share whose ini lacks VQSERVER also falls
// through to VQHOME. With neither key set, the candidate is C:\VQPC\dat\vqlogin.ini.
int LocateLoginIni(std::string& path, std::string& defaultServer) {
  char dir[255];
  vqplat::getprivateprofilestring("VQPC", "VQPCSHARE", kMarker, dir, sizeof dir, "VQPC.INI");
  if (isset(dir) && trycandidate(dir, path, defaultServer)) return 1;
  vqplat::getprivateprofilestring("VQPC", "VQHOME", "C:\\VQPC", dir, sizeof dir, "VQPC.INI");
  return trycandidate(dir, path, defaultServer) ? 1 : 0;
}

// The first token of an entry (its node), for the text of a refused entry.
std::string firsttoken(const char* value) {
  const size_t skip = std::strspn(value, ",\r\n");
  return std::string(value + skip, std::strcspn(value + skip, ",\r\n"));
}

}  // namespace

// Splits at commas and line ends into node, server id and optional port. Runs of separators count
// as one, so "A,,B" gives node A and id B; text after a third token is ignored. The node buffer
// needs 44 bytes and the serverID buffer 100; null outputs are skipped.
int vqregistry::ParseNodeIdentifier(char* value, char* node, char* serverID, int32_t* port) {
  if (value == nullptr) return 0;
  std::string tokens[3];
  int count = 0;
  const char* p = value;
  while (*p != '\0' && count < 3) {
    p += std::strspn(p, ",\r\n");
    const size_t n = std::strcspn(p, ",\r\n");
    if (n == 0) break;
    tokens[count++].assign(p, n);
    p += n;
  }
  if (count < 2) return 0;
  // Longer nodes do not fit the node buffer: the entry is refused whole.
  if (tokens[0].size() > kNodeMax || tokens[1].size() > 99) return 0;
  int32_t portNumber = 545;
  if (count == 3) {
    // Leading digits are enough: "1500x" gives 1500, while "abc" gives 0 and the entry is refused.
    const long v = std::strtol(tokens[2].c_str(), nullptr, 10);
    if (v <= 0) return 0;
    portNumber = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  }
  // Written only after the checks above, so a refused entry leaves the caller's buffers as they
  // were.
  if (node) std::strcpy(node, tokens[0].c_str());
  if (serverID) std::strcpy(serverID, tokens[1].c_str());
  if (port) *port = portNumber;
  return 1;
}

// Adds the accepted entries to the registry or to serverHandles, as toRegistry selects. A bad
// entry does not stop the rest, and the result is 0 on every path.
int vqregistry::LoadLoginIni(int toRegistry, int queryId) {
  std::string path, defaultServer;
  if (!LocateLoginIni(path, defaultServer)) {
    SetLastErrorMessage(regtext(6));
    return 0;
  }
  for (int n = 1; n <= 20; ++n) {
    char value[100];
    vqplat::getprivateprofilestring("VQNODEIDENTIFIERS", format("VQ%d", n).c_str(), "EMPTYSRVR", value, sizeof value,
                                    path.c_str());
    // Gaps in the numbering are allowed: VQ3 is read even when VQ2 is absent.
    if (std::strcmp(value, "EMPTYSRVR") == 0) continue;
    char node[kNodeMax + 1], serverID[100];
    int32_t port = 0;
    if (!ParseNodeIdentifier(value, node, serverID, &port)) {
      // The parser gives no reason for a refusal, so the node is extracted again; only one that is
      // too long gets a message.
      const std::string first = firsttoken(value);
      if (first.size() > kNodeMax)
        SetLastErrorMessage(toRegistry ? format(regtext(7), 104, first.c_str()) : format(regtext(8), first.c_str()));
      continue;
    }
    char user[40];
    vqplat::getprivateprofilestring("DEFAULTS", format("VQ%dUSER", n).c_str(), kMarker, user, sizeof user,
                                    path.c_str());
    if (!isset(user)) user[0] = '\0';
    const int isDefault = vqreg::samename(node, defaultServer.c_str()) ? 1 : 0;
    char type[4];
    // An entry without a port was parsed as 545 and so becomes VQ2; "A,B,1500" becomes VQ3.
    std::strcpy(type, port == 545 ? "VQ2" : "VQ3");
    if (toRegistry) {
      const int32_t r = AddServer(node, node, port, user, isDefault, serverID, type, queryId, nullptr);
      if (r != 0) SetLastErrorMessage(format(regtext(7), r, node));
    } else {
      int32_t err = 0;
      if (serverHandles.Add(node, node, port, user, isDefault, serverID, type, queryId, err, nullptr) == nullptr)
        SetLastErrorMessage(format(regtext(err == 103 ? 16 : 8), node));
    }
  }
  return 0;
}

// Returns 0 with the id as decimal text, or 106 with a message set. serverID may be null,
// otherwise it needs 12 bytes: "-2147483648" is 11 characters plus the terminator. It is left
// untouched when the node cannot be selected, and becomes "0" when the query brings no id.
int32_t vqregistry::GetServerID(char* node, int32_t port, char* serverID) {
  const std::string name = format("%s:%d", vqreg::textof(node), port);
  if (vqut_setservernode(name.c_str()) != 0) {
    SetLastErrorMessage(format(regtext(17), vqreg::textof(node)));
    return 106;
  }
  int32_t id = 0;
  char serverName[261], version[20], build[20];
  const int32_t r =
      vqut_getserverversion(&id, serverName, sizeof serverName, version, sizeof version, build, sizeof build);
  // A version or build text cut to its buffer (-411) still brought the id.
  const bool ok = (r == 0 || r == vqapicode::textcut) && id != 0;
  if (serverID != nullptr) {
    if (ok)
      std::snprintf(serverID, 12, "%d", id);
    else
      std::strcpy(serverID, "0");
  }
  vqut_disconnectnode(name.c_str());
  if (ok) return 0;
  SetLastErrorMessage(format(regtext(17), vqreg::textof(node)));
  return 106;
}
