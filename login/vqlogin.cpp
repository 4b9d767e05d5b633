// The exported functions of vqlogin: each checks its guards (the no-ini
// flag -106, the calling process's registration -103, an owner that is not
// a window -101, in that order), finds the registration and hands the work
// to the application object. Each holds the library's turn (platform/
// apiturn.h) for its whole body, dialogs included: threads calling at once
// take turns, and a dialog's calls into the API library are made on the
// caller's thread, which holds the turn already.
#include <cstdlib>
#include <cstring>
#include <string>

#include "include/vqlogin.h"
#include "login/dialogseam.h"
#include "login/loginapp.h"
#include "login/logincodes.h"
#include "login/loginflow.h"
#include "login/logintext.h"
#include "platform/apiturn.h"
#include "platform/export.h"
#include "platform/hostinfo.h"

using namespace vqlogin;

namespace {

// Bits to be joined with |. They choose which tests run, not their order, so a caller failing
// several gets the code of the first one guard makes.
constexpr uint32_t kGuardIni = 1;
constexpr uint32_t kGuardRegistration = 2;
constexpr uint32_t kGuardOwner = 4;

// The guards in their order; 0 when they pass (reg then holds the
// registration when it was asked for).
int32_t guard(uint32_t which, AppRegistration*& reg, void* owner = nullptr) {
  LoginApp& app = theApp();
  // Cleared first, so callers may pass an uninitialised pointer; it stays null for those that do
  // not ask for the registration and must not be used there.
  reg = nullptr;
  if ((which & kGuardIni) != 0 && app.noini == 1) return vqlogincode::noini;
  if ((which & kGuardRegistration) != 0) {
    reg = CurrentRegistration();
    if (reg == nullptr) return vqlogincode::notregistered;
  }
  // A null owner passes; only a handle that was given is tested.
  if ((which & kGuardOwner) != 0 && owner != nullptr && dialog::iswindow(owner) == 0) return vqlogincode::badwindow;
  return 0;
}

// Building a std::string from a null pointer is undefined, so null arguments from callers become
// empty text here.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

// Leaves *len alone, because CopyBounded still has to read the capacity from it. When an iteration
// ends, the name is empty but *len keeps the caller's value.
void clearname(char* name, int* len) {
  if (name != nullptr && len != nullptr && *len >= 1) name[0] = '\0';
}

// The server iterators (Algorithms of the exported functions): one cursor
// per registration, shared by both.
int32_t iterate(AppRegistration& reg, bool connectedonly, char* name, int* len, int32_t* nodeid, int32_t* port,
                int next) {
  clearname(name, len);
  if (nodeid != nullptr) *nodeid = 0;
  if (port != nullptr) *port = 0;
  ServerList& servers = theApp().servers;
  int32_t& cursor = reg.servercursor;
  // Tested before next, so the call after the last record reports the end even when it asks for
  // the first one, and the call after that can start again. With two servers the calls give record
  // 0, record 1, then 1; a further call with next set gives nofirst.
  if (cursor == kCursorAfterLast) {
    cursor = kCursorNotStarted;
    return 1;
  }
  if (next == 0) {
    if (servers.size() == 0) {
      cursor = kCursorNotStarted;
      return 1;
    }
    cursor = 0;
  } else if (cursor == kCursorNotStarted) {
    return vqlogincode::nofirst;
  }
  for (;;) {
    // The list can change between two calls, so a stored position is checked before it is used as
    // an index.
    if (cursor < 0 || static_cast<size_t>(cursor) >= servers.size()) {
      cursor = kCursorNotStarted;
      return 1;
    }
    ServerRecord* record = servers.at(static_cast<size_t>(cursor));
    // Moved on before the filter below, so that continue goes to the next record instead of
    // testing the same one forever.
    cursor = static_cast<size_t>(cursor) + 1 < servers.size() ? cursor + 1 : kCursorAfterLast;
    if (connectedonly && (record->logincount <= 0 || record->disconnected != 0)) {
      // The last record was filtered out, so the end is reported in this call and not held for the
      // next. With three servers of which only the first is connected, the second call skips two
      // records and returns 1.
      if (cursor == kCursorAfterLast) {
        cursor = kCursorNotStarted;
        return 1;
      }
      continue;
    }
    CopyBounded(name, record->name, len);
    if (nodeid != nullptr) *nodeid = record->nodeid();
    if (port != nullptr) *port = record->port;
    return 0;
  }
}

// size must be at least 1, because size - 1 is unsigned and would wrap; the callers pass the size
// of a fixed array. Longer text is cut and still terminated.
void copycut(char* out, size_t size, const std::string& from) {
  const size_t n = from.size() < size - 1 ? from.size() : size - 1;
  from.copy(out, n);
  out[n] = '\0';
}

}  // namespace

VQ_EXPORT int32_t vqlg_registerapp(char* apiLibraryName) {
  const vqplat::apiturn turn;
  LoginApp& app = theApp();
  const int32_t pid = vqplat::currentprocessid();
  // A process that registers again starts afresh. Its logins are closed while the old registration
  // still exists, since afterwards nothing would be left to close them through.
  if (AppRegistration* earlier = app.registrations.Find(pid)) {
    earlier->DisconnectAll();
    app.registrations.Unregister(pid);
  }
  AppRegistration* reg = app.registrations.Register(apiLibraryName);
  if (reg == nullptr) return 0;
  // The registration is kept only when the API library was loaded, and the load's own result is
  // returned. Otherwise it is withdrawn, so that later calls are refused as not registered instead
  // of reaching a library that is not there.
  if (reg->api.IsLoaded() == 1) return reg->api.loadresult();
  app.registrations.Unregister(pid);
  return 23;
}

// Returns 1 when a registration was ended and 0 when there was none. The logins must be closed
// before Unregister, after which reg is no longer to be used.
VQ_EXPORT int32_t vqlg_unregisterapp(void) {
  const vqplat::apiturn turn;
  LoginApp& app = theApp();
  AppRegistration* reg = CurrentRegistration();
  if (reg == nullptr) return 0;
  reg->DisconnectAll();
  app.registrations.Unregister(reg->processid);
  return 1;
}

VQ_EXPORT int32_t vqlg_registerhelp(char* helpFile, HelpTopic* topics) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  // The nonzero result of guard is both the condition and the code returned, so a refusal code of
  // 0 would be taken as a pass.
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  reg->SetHelp(helpFile, topics);
  return 0;
}

// On success the result is the server's node id, otherwise a code from vqlogincode or
// CreateLoginIni. There are two routes: with an ini the server becomes a new entry, without one a
// file is created for it and loaded. No registration is asked for.
VQ_EXPORT int32_t vqlg_addnewserver(char* server, int32_t type, char* user, int32_t port) {
  const vqplat::apiturn turn;
  if (type != 1000) return vqlogincode::badservertype;
  LoginApp& app = theApp();
  std::string name = text(server), who = text(user);
  // The user is asked only when an ini exists; without one an empty name goes on to CreateLoginIni
  // as it is. What is typed replaces all three arguments, and a port text without digits becomes
  // 0.
  if (name.empty() && !app.FindLoginIni().empty()) {
    std::string node, typeduser, porttext = logintext(kTextDefaultPort);
    if (dialog::defineconnection(nullptr, node, typeduser, porttext, false) != kDialogOk)
      return vqlogincode::definecancelled;
    name = node;
    who = typeduser;
    port = static_cast<int32_t>(std::strtol(porttext.c_str(), nullptr, 10));
  }
  // Checked before anything is written and without regard to case, so "plant" is refused when
  // "PLANT" is listed.
  if (app.servers.Find(name) != nullptr) return vqlogincode::serverexists;
  if (!app.FindLoginIni().empty()) {
    // The node id 0 leaves the choice to NewNodeId; the last 0 is the makedefault value passed on
    // to the registry.
    ServerRecord* record = app.servers.AddServer(name, who, port, 0, 0);
    return record != nullptr ? record->nodeid() : vqlogincode::iniunwritable;
  }
  int32_t code = 0;
  // An empty path means that no file was made, and code then holds the reason.
  if (app.CreateLoginIni(name, who, port, code).empty()) return code;
  app.servers.Load();
  int32_t nodeid = 0;
  // The id is read back through the default server, as Load has just set it from the new file; it
  // stays 0 when that default is not listed.
  app.servers.DefaultServerInfo(nullptr, nullptr, &nodeid, nullptr);
  return nodeid;
}

VQ_EXPORT int32_t vqlg_addnewserver2(char* server, int32_t type, char* user, int32_t port) {
  const vqplat::apiturn turn;
  // The same thread takes the turn again in the function called, so the turn has to remain
  // re-entrant for its holder.
  return vqlg_addnewserver(server, type, user, port);
}

VQ_EXPORT int32_t vqlg_getavailableserver(char* name, int* len, int32_t* nodeId, int32_t* port, int next) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  // The no-ini flag is not tested here, unlike in vqlg_getconnectedserver. Both move the same
  // cursor, so a first call to one and a next call to the other continue a single walk through the
  // list.
  if (int32_t refused = guard(kGuardRegistration, reg)) return refused;
  return iterate(*reg, false, name, len, nodeId, port, next);
}

VQ_EXPORT int32_t vqlg_getconnectedserver(char* name, int* len, int32_t* nodeId, int32_t* port, int next) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  return iterate(*reg, true, name, len, nodeId, port, next);
}

// Returns 0 even when no default server is listed; the caller can tell by the node id and port of
// 0 and the length of 0. No registration is required.
VQ_EXPORT int32_t vqlg_getdefserverinfo(char* name, int* len, int32_t* nodeId, int32_t* port) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni, reg)) return refused;
  theApp().servers.DefaultServerInfo(name, len, nodeId, port);
  return 0;
}

VQ_EXPORT int32_t vqlg_getnodeid(char* server, int32_t* nodeId) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  const ServerRecord* record = theApp().servers.Find(text(server));
  // An unknown server sets the id to 0 as well as returning a code, so no earlier value is left in
  // the caller's variable.
  if (nodeId != nullptr) *nodeId = record != nullptr ? record->nodeid() : 0;
  return record != nullptr ? 0 : vqlogincode::invalidserver;
}

VQ_EXPORT int32_t vqlg_getservername(int32_t nodeId, char* name, int* len) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  const std::string found = theApp().servers.NameOfNodeId(nodeId);
  // An unknown id copies the empty text, which gives the caller an empty name and a length of 0
  // along with the refusal code.
  CopyBounded(name, found, len);
  return found.empty() ? vqlogincode::badnodeid : 0;
}

VQ_EXPORT int32_t vqlg_getselectedtag(TagRecord* out, int next) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  // Cleared before the cursor is looked at, so the end and nofirst results also leave an empty
  // record, with node id -1.
  if (out != nullptr) {
    out->server[0] = '\0';
    out->tag[0] = '\0';
    out->pointNumber = 0;
    out->nodeId = -1;
  }
  TagSearchState& st = reg->tagsearch;
  int16_t row;
  const int32_t count = static_cast<int32_t>(st.selected.size());
  // Follows the rules of the server iterators with a cursor of its own: the call after the last
  // selection returns 1 whatever next says, and clears the mark.
  if (st.selectioncursor == kCursorAfterLast) {
    st.selectioncursor = kCursorNotStarted;
    return 1;
  }
  if (next != 0) {
    if (st.selectioncursor < 0) return vqlogincode::nofirst;
    if (st.selectioncursor >= count) {
      st.selectioncursor = kCursorNotStarted;
      return 1;
    }
    // selected holds indexes into rows. The cursor is set to the following entry now, or to the
    // end mark after the last one.
    row = st.selected[static_cast<size_t>(st.selectioncursor)];
    st.selectioncursor = st.selectioncursor + 1 < count ? st.selectioncursor + 1 : kCursorAfterLast;
  } else {
    if (count == 0) {
      st.selectioncursor = kCursorNotStarted;
      return 1;
    }
    row = st.selected[0];
    st.selectioncursor = count > 1 ? 1 : kCursorAfterLast;
  }
  // An index outside rows gives an empty line, so the call still returns 0 with empty texts, point
  // number 0 and normally no node id.
  const std::string line =
      row >= 0 && static_cast<size_t>(row) < st.rows.size() ? st.rows[static_cast<size_t>(row)] : std::string();
  // "\\server\tag<TAB>descriptor<TAB>point": the server after the two
  // leading backslashes up to the next one, the tag up to the first TAB,
  // the point number the last field.
  size_t start = 0;
  while (start < line.size() && start < 2 && line[start] == '\\') ++start;
  // For a row of two backslashes, PLANT, a backslash, FIC101, TAB, Flow, TAB, 42, start is 2 and
  // slash is 7. That gives server "PLANT", tag "FIC101" and point number 42. Without the second
  // separator the whole rest becomes the server and the tag stays empty.
  const size_t slash = line.find('\\', start);
  const std::string server = line.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  std::string tag;
  // If no TAB follows, the count comes out larger than any line, and substr then stops at the end
  // of the text.
  if (slash != std::string::npos) tag = line.substr(slash + 1, line.find('\t', slash + 1) - (slash + 1));
  const size_t lasttab = line.rfind('\t');
  const std::string point = lasttab == std::string::npos ? std::string() : line.substr(lasttab + 1);
  if (out != nullptr) {
    copycut(out->server, sizeof out->server, server);
    const ServerRecord* record = theApp().servers.Find(server);
    // A server that is no longer listed gives -1, apart from the 0 of a record that has no ids.
    out->nodeId = record != nullptr ? record->nodeid() : -1;
    copycut(out->tag, sizeof out->tag, tag);
    out->pointNumber = static_cast<int32_t>(std::strtol(point.c_str(), nullptr, 10));
  }
  return 0;
}

VQ_EXPORT int32_t vqlg_login(VQLG_HWND owner, char* user, char* server, char* password, int32_t* access) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration | kGuardOwner, reg, owner)) return refused;
  // Stored only after the guard has passed, so a refused handle does not replace the window kept
  // from an earlier call.
  reg->owner = owner;
  return reg->LoginFlow(server, user, password, access);
}

// Only asks for a name and password and hands them back; it needs no registration, and reg stays
// null. An empty or null server means the default one, and an empty or null user means that
// server's default user.
VQ_EXPORT int32_t vqlg_logindialog(VQLG_HWND owner, char* server, int* slen, char* user, int* ulen, char* password,
                                   int* plen) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardOwner, reg, owner)) return refused;
  LoginApp& app = theApp();
  std::string name = server != nullptr && server[0] != '\0' ? std::string(server) : app.servers.defaultname();
  const ServerRecord* record = app.servers.Find(name);
  if (record == nullptr) return vqlogincode::unknownserver;
  std::string who = user != nullptr && user[0] != '\0' ? std::string(user) : record->defaultuser;
  std::string secret = text(password);
  const int modal = dialog::askonly(owner, name, who, secret);
  if (modal == kDialogNotBuilt) {
    // The local password copy is wiped on this way out as well as at the end; a further return
    // added below the dialog has to do the same.
    wipe(secret);
    return vqlogincode::noalloc;
  }
  if (modal == kDialogOk) {
    // The server is written back only into an empty buffer from the caller, so a name that was
    // passed in stays as given. Any result other than OK leaves all buffers and lengths untouched.
    if (server != nullptr && server[0] == '\0') CopyBounded(server, name, slen);
    CopyBounded(user, who, ulen);
    CopyBounded(password, secret, plen);
  }
  wipe(secret);
  return modal;
}

VQ_EXPORT int32_t vqlg_disconnect(void) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  // Closes the logins but keeps the registration, so the process can log in again without
  // registering; vqlg_unregisterapp ends both.
  return reg->DisconnectAll();
}

VQ_EXPORT int32_t vqlg_disconnectnode(char* server) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  return reg->DisconnectNode(text(server));
}

VQ_EXPORT int32_t vqlg_setservernode(char* server) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration, reg)) return refused;
  return reg->SetServerNode(text(server));
}

VQ_EXPORT int32_t vqlg_setpassword(char* server, char* user, char* password, int32_t access) {
  const vqplat::apiturn turn;
  // No guard runs here or in the next two functions, so at this level neither the no-ini flag nor
  // a missing registration is refused.
  return SeedPassword(text(server), text(user), text(password), access);
}

VQ_EXPORT int32_t vqlg_unsetpassword(char* server, char* user) {
  const vqplat::apiturn turn;
  return UnseedPassword(text(server), text(user));
}

VQ_EXPORT int32_t vqlg_odbcloginfo(char* server, char* user, uint16_t* ulen, char* password, uint16_t* plen,
                                   int32_t* access) {
  const vqplat::apiturn turn;
  return CachedLogin(text(server), user, ulen, password, plen, access);
}

VQ_EXPORT int32_t vqlg_connectdlg(VQLG_HWND owner) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration | kGuardOwner, reg, owner)) return refused;
  reg->owner = owner;
  // The dialog's result is not passed on; once the guards pass the caller gets 0. The two dialogs
  // below report one that could not be built as noalloc and give 0 for any other outcome, so
  // closing them without a choice is no error.
  dialog::connections(*reg, owner);
  return 0;
}

VQ_EXPORT int32_t vqlg_tagsearchdlg(VQLG_HWND owner) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration | kGuardOwner, reg, owner)) return refused;
  reg->owner = owner;
  return dialog::tagsearch(*reg, owner) == kDialogNotBuilt ? vqlogincode::noalloc : 0;
}

VQ_EXPORT int32_t vqlg_pointattdlg(VQLG_HWND owner, TagRecord* list) {
  const vqplat::apiturn turn;
  AppRegistration* reg;
  if (int32_t refused = guard(kGuardIni | kGuardRegistration | kGuardOwner, reg, owner)) return refused;
  reg->owner = owner;
  return dialog::pointattributes(*reg, owner, list) == kDialogNotBuilt ? vqlogincode::noalloc : 0;
}

// Tests only the registration, because the call goes to that registration's own API library; the
// no-ini flag plays no part. Both arguments are passed on as they came.
__attribute__((visibility("default"))) int32_t PointType(int32_t pointNumber, char* type) {
  const vqplat::apiturn turn;
  AppRegistration* reg = CurrentRegistration();
  if (reg == nullptr) return vqlogincode::notregistered;
  return reg->api.pointtype(pointNumber, type);
}
