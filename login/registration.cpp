/*
 * Binds the API library for a client process and keeps that process's state until it unregisters
 * or exits. RegistrationMap owns one AppRegistration per process id; building one loads the
 * library and fills the function table. API calls then go through ApiLibrary's wrappers, which
 * refuse with an error code unless the whole table was bound. Login passwords and default help
 * data are shared through theApp(), so what one registration stores there can serve another.
 * Destruction either disconnects and unloads, or, at process exit, leaves the library alone.
 */
#include "login/registration.h"

#include <new>

#include "login/dialogseam.h"
#include "login/loginapp.h"
#include "login/logincodes.h"
#include "login/messageboxes.h"
#include "login/logintext.h"
#include "platform/hostinfo.h"
#include "platform/module.h"

namespace vqlogin {

// The order is part of the binding: the ApiLibrary constructor walks this table with one pointer,
// one step per slot. The fourth name, vqut_login, lands in fn.login because that is the fourth
// bind call. A name inserted or moved here without the same change there would put every function
// in between into the wrong slot.
const char* const kApiFunctionNames[39] = {
    "vqut_setprocname",   "vqut_setservernode",  "vqut_setdefaultservernode",
    "vqut_login",         "vqut_disconnect",     "vqut_connect",
    "vqpt_findpoint",     "vqpt_wildcardsearch", "vqpt_nextptwsource",
    "vqpt_tag",           "vqpt_tagpreferred",   "vqut_getprotocolvers",
    "vqpt_descriptor",    "vqpt_pointsource",    "vqpt_pointtype",
    "vqsn_getsnapshot",   "vqpt_digstate",       "vqpt_taglong",
    "vqpt_exdesc",        "vqpt_rescode",        "vqpt_digpointers",
    "vqpt_scale",         "vqpt_engunitstring",  "vqpt_recordtype",
    "vqpt_typicalvalue",  "vqpt_compspecseng",   "vqpt_excspecseng",
    "vqpt_inprocbits",    "vqpt_location",       "vqpt_squareroot",
    "vqpt_scan",          "vqpt_totalspecs",     "vqtm_formtime",
    "vqpt_dates",         "vqut_disconnectnode", "vqut_netinfo",
    "vqut_netserverinfo", "vqut_netnodeinfo",    "vqlg_putlog",
};

// ---- DynamicLibrary --------------------------------------------------------

int32_t DynamicLibrary::Load(const char* name) {
  // A second load is refused, since overwriting the handle would leave the first library with
  // nobody to free it.
  if (handle_ != 0) return vqlogincode::invaliddll;
  handle_ = vqplat::loadlibrary(name);
  return static_cast<int32_t>(handle_);
}

int DynamicLibrary::Free() {
  if (handle_ == 0) return 0;
  const bool freed = vqplat::freelibrary(handle_);
  // The handle is cleared even when the unload failed, so a later Free, such as the destructor's,
  // does not unload a second time.
  handle_ = 0;
  return freed ? 1 : 0;
}

// ---- ApiLibrary ------------------------------------------------------------

namespace {

template <class F>
void bind(uint32_t handle, const char* name, F& slot) {
  // The slot's own type chooses the cast, so nothing checks that the function found under the name
  // really has that signature.
  slot = reinterpret_cast<F>(vqplat::libraryfunction(handle, name));
}

}  // namespace

ApiLibrary::ApiLibrary(const char* name) {
  // The base was default-constructed and holds nothing yet, so this load is not refused. If it
  // fails, the slots stay null and the all-present flag stays 0, and loadresult() keeps what Load
  // returned.
  loadresult_ = DynamicLibrary::Load(name);
  if (handle_ == 0) return;
  const char* const* n = kApiFunctionNames;
  bind(handle_, *n++, fn.setprocname);
  bind(handle_, *n++, fn.setservernode);
  bind(handle_, *n++, fn.setdefaultservernode);
  bind(handle_, *n++, fn.login);
  bind(handle_, *n++, fn.disconnect);
  bind(handle_, *n++, fn.connect);
  bind(handle_, *n++, fn.findpoint);
  bind(handle_, *n++, fn.wildcardsearch);
  bind(handle_, *n++, fn.nextptwsource);
  bind(handle_, *n++, fn.tag);
  bind(handle_, *n++, fn.tagpreferred);
  bind(handle_, *n++, fn.getprotocolvers);
  bind(handle_, *n++, fn.descriptor);
  bind(handle_, *n++, fn.pointsource);
  bind(handle_, *n++, fn.pointtype);
  bind(handle_, *n++, fn.getsnapshot);
  bind(handle_, *n++, fn.digstate);
  bind(handle_, *n++, fn.taglong);
  bind(handle_, *n++, fn.exdesc);
  bind(handle_, *n++, fn.rescode);
  bind(handle_, *n++, fn.digpointers);
  bind(handle_, *n++, fn.scale);
  bind(handle_, *n++, fn.engunitstring);
  bind(handle_, *n++, fn.recordtype);
  bind(handle_, *n++, fn.typicalvalue);
  bind(handle_, *n++, fn.compspecseng);
  bind(handle_, *n++, fn.excspecseng);
  bind(handle_, *n++, fn.inprocbits);
  bind(handle_, *n++, fn.location);
  bind(handle_, *n++, fn.squareroot);
  bind(handle_, *n++, fn.scan);
  bind(handle_, *n++, fn.totalspecs);
  bind(handle_, *n++, fn.formtime);
  bind(handle_, *n++, fn.dates);
  bind(handle_, *n++, fn.disconnectnode);
  bind(handle_, *n++, fn.netinfo);
  bind(handle_, *n++, fn.netserverinfo);
  bind(handle_, *n++, fn.netnodeinfo);
  bind(handle_, *n++, fn.putlog);
  // The flag is all or nothing: with 38 of the 39 functions found it is 0 and the wrappers refuse
  // every call, although the 38 slots in fn are filled. Code that calls through fn directly must
  // therefore test its own slot.
  allpresent_ = IsComplete();
}

int ApiLibrary::IsComplete() const {
  if (handle_ == 0) return 0;
  const void* const all[] = {
      reinterpret_cast<const void*>(fn.setprocname),
      reinterpret_cast<const void*>(fn.setservernode),
      reinterpret_cast<const void*>(fn.setdefaultservernode),
      reinterpret_cast<const void*>(fn.login),
      reinterpret_cast<const void*>(fn.disconnect),
      reinterpret_cast<const void*>(fn.connect),
      reinterpret_cast<const void*>(fn.findpoint),
      reinterpret_cast<const void*>(fn.wildcardsearch),
      reinterpret_cast<const void*>(fn.nextptwsource),
      reinterpret_cast<const void*>(fn.tag),
      reinterpret_cast<const void*>(fn.tagpreferred),
      reinterpret_cast<const void*>(fn.getprotocolvers),
      reinterpret_cast<const void*>(fn.descriptor),
      reinterpret_cast<const void*>(fn.pointsource),
      reinterpret_cast<const void*>(fn.pointtype),
      reinterpret_cast<const void*>(fn.getsnapshot),
      reinterpret_cast<const void*>(fn.digstate),
      reinterpret_cast<const void*>(fn.taglong),
      reinterpret_cast<const void*>(fn.exdesc),
      reinterpret_cast<const void*>(fn.rescode),
      reinterpret_cast<const void*>(fn.digpointers),
      reinterpret_cast<const void*>(fn.scale),
      reinterpret_cast<const void*>(fn.engunitstring),
      reinterpret_cast<const void*>(fn.recordtype),
      reinterpret_cast<const void*>(fn.typicalvalue),
      reinterpret_cast<const void*>(fn.compspecseng),
      reinterpret_cast<const void*>(fn.excspecseng),
      reinterpret_cast<const void*>(fn.inprocbits),
      reinterpret_cast<const void*>(fn.location),
      reinterpret_cast<const void*>(fn.squareroot),
      reinterpret_cast<const void*>(fn.scan),
      reinterpret_cast<const void*>(fn.totalspecs),
      reinterpret_cast<const void*>(fn.formtime),
      reinterpret_cast<const void*>(fn.dates),
      reinterpret_cast<const void*>(fn.disconnectnode),
      reinterpret_cast<const void*>(fn.netinfo),
      reinterpret_cast<const void*>(fn.netserverinfo),
      reinterpret_cast<const void*>(fn.netnodeinfo),
      reinterpret_cast<const void*>(fn.putlog),
  };
  // This guards the list in this method against a forgotten slot; it checks neither the order nor
  // the name table.
  static_assert(sizeof all / sizeof all[0] == 39, "one pointer per bound function");
  for (const void* p : all)
    if (p == nullptr) return 0;
  return 1;
}

int32_t ApiLibrary::setprocname(const char* name) {
  if (!IsLoaded()) return vqlogincode::invaliddll;
  // What the API function did is not passed on, so DoLogin's test of this result catches only a
  // library that is not bound.
  fn.setprocname(name);
  return 0;
}

int32_t ApiLibrary::setservernode(const char* name) {
  return IsLoaded() ? fn.setservernode(name) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::setdefaultservernode(const char* name) {
  return IsLoaded() ? fn.setdefaultservernode(name) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::login(const char* user, const char* password, int32_t* access) {
  if (!IsLoaded()) return vqlogincode::invaliddll;
  const int32_t result = fn.login(user, password, access);
  if (result == 0) {
    LoginApp& app = theApp();
    // The first non-empty password that succeeds is kept and later ones do not replace it.
    // LoginFlow tries it on servers for which it has neither a given nor a cached password. An
    // empty password leaves the place open for the next login.
    if (app.lastpassword.empty() && password != nullptr) app.lastpassword = password;
  }
  return result;
}

// Without a bound library, disconnect, connect, findpoint and wildcardsearch answer apifailed,
// while the other wrappers answer invaliddll. Callers can see the difference, so keep it when
// adding or merging wrappers.
int32_t ApiLibrary::disconnect() { return IsLoaded() ? fn.disconnect() : vqlogincode::apifailed; }

int32_t ApiLibrary::connect(const char* procname) { return IsLoaded() ? fn.connect(procname) : vqlogincode::apifailed; }

int32_t ApiLibrary::findpoint(char* tag, int32_t* pt) {
  return IsLoaded() ? fn.findpoint(tag, pt) : vqlogincode::apifailed;
}

int32_t ApiLibrary::wildcardsearch(const char* mask, int32_t next, int32_t* more, char* tag, int32_t len, int32_t* pt,
                                   int32_t* numfound) {
  return IsLoaded() ? fn.wildcardsearch(mask, next, more, tag, len, pt, numfound) : vqlogincode::apifailed;
}

int32_t ApiLibrary::nextptwsource(char source, int32_t* pt) {
  return IsLoaded() ? fn.nextptwsource(source, pt) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::tag(int32_t pt, char* text, int32_t len) {
  return IsLoaded() ? fn.tag(pt, text, len) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::tagpreferred(int32_t pt, char* text, int32_t len) {
  return IsLoaded() ? fn.tagpreferred(pt, text, len) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::getprotocolvers(char* text, int32_t size) {
  if (!IsLoaded()) return vqlogincode::invaliddll;
  fn.getprotocolvers(text, size);
  return 0;
}

int32_t ApiLibrary::descriptor(int32_t pt, char* text, int32_t len) {
  return IsLoaded() ? fn.descriptor(pt, text, len) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::pointsource(int32_t pt, char* source) {
  return IsLoaded() ? fn.pointsource(pt, source) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::pointtype(int32_t pt, char* type) {
  return IsLoaded() ? fn.pointtype(pt, type) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::getsnapshot(int32_t pt, float* value, int32_t* status, int32_t* time) {
  return IsLoaded() ? fn.getsnapshot(pt, value, status, time) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::digstate(int32_t code, char* text, int32_t size) {
  return IsLoaded() ? fn.digstate(code, text, size) : vqlogincode::invaliddll;
}

int32_t ApiLibrary::nextsourcetag(char source, int32_t* found, char* tag, int32_t len, int32_t* pt) {
  // The point number found here feeds the tag lookup below. On failure the tag buffer is not
  // touched and the search's own error is returned.
  const int32_t result = nextptwsource(source, pt);
  if (result != 0) {
    if (found != nullptr) *found = 0;
    return result;
  }
  return tagpreferred(pt != nullptr ? *pt : 0, tag, len);
}

// ---- AppRegistration -------------------------------------------------------

AppRegistration::AppRegistration(const char* library, int32_t pid) : api(library), processid(pid) {}

AppRegistration::~AppRegistration() {
  // The API is told to disconnect only from the process that registered, and only when logins are
  // left. This must happen in the body, while api still holds the library.
  if (!exiting_ && processid == vqplat::currentprocessid() && logins.size() > 0) api.disconnect();
  logins.RemoveAll();
  // The api member is destroyed after this body and its base would unload the library; with the
  // handle cleared by Keep, that Free does nothing.
  if (exiting_) api.Keep();
}

void AppRegistration::SetHelp(const char* file, const HelpTopic* list) {
  helpfile = file != nullptr ? file : "";
  topics.clear();
  hastopics = false;
  // The nodes are copied, so the caller's list is needed only during this call. hastopics is set
  // after the last node: if memory runs out halfway, the partial copy is dropped and ShowHelp uses
  // the application's topics.
  try {
    for (const HelpTopic* t = list; t != nullptr; t = t->next) topics.push_back(TopicNode{t->index, t->context});
    hastopics = list != nullptr;
  } catch (const std::bad_alloc&) {
    topics.clear();
  }
}

// The ids have gaps, so they are mapped one by one: 0x20068 gives 4, but 0x2007B gives 5. An
// unlisted id gives 0.
int32_t AppRegistration::TopicFromHelpId(uint32_t helpid) {
  switch (helpid) {
    case 0x20065: return 1;
    case 0x20066: return 2;
    case 0x20067: return 3;
    case 0x20068: return 4;
    case 0x2007B: return 5;
    case 0x20191: return 6;
    default: return 0;
  }
}

void ShowHelpTopic(const std::string& file, const TopicList& list, int32_t topic) {
  // The window is read once, before the warning box can change which one is active, so the
  // contents open on the same window.
  void* window = dialog::activewindow();
  const int32_t context = LookupHelpContext(topic, list);
  // Since 0 stands for no match, a node whose own context is 0 also ends in the warning.
  if (context != 0) {
    dialog::winhelp(window, file, kHelpContext, static_cast<uint32_t>(context));
    return;
  }
  ShowWarningText(kTextNoHelp);
  dialog::winhelp(window, file, kHelpContents, 0);
}

void AppRegistration::ShowHelp(int32_t topic) {
  LoginApp& app = theApp();
  // File and topics fall back separately: a registration with its own file but no topics shows
  // that file with the application's default topics.
  ShowHelpTopic(helpfile.empty() ? app.helpfile : helpfile, hastopics ? topics : app.defaulttopics, topic);
}

// ---- RegistrationMap -------------------------------------------------------

AppRegistration* RegistrationMap::Register(const char* library) {
  const int32_t pid = vqplat::currentprocessid();
  try {
    // The new registration is complete before the map changes, so running out of memory leaves an
    // existing one in place. A result that is not null does not mean the library was bound;
    // api.loadresult() and api.IsLoaded() tell that. The map keeps ownership of the returned
    // pointer.
    auto reg = std::make_unique<AppRegistration>(library, pid);
    AppRegistration* made = reg.get();
    for (auto& slot : map_) {
      if (slot.first == pid) {
        // Registering again destroys the process's earlier registration here, with its logins, and
        // pointers to it become invalid.
        slot.second = std::move(reg);
        return made;
      }
    }
    map_.emplace_back(pid, std::move(reg));
    return made;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

AppRegistration* RegistrationMap::Find(int32_t pid) const {
  for (const auto& slot : map_)
    if (slot.first == pid) return slot.second.get();
  return nullptr;
}

int RegistrationMap::Unregister(int32_t pid) {
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    if (it->first != pid) continue;
    // The registration leaves the map before it is destroyed, so its destructor, which may call
    // the API, runs while Find no longer returns it.
    std::unique_ptr<AppRegistration> gone = std::move(it->second);
    map_.erase(it);
    gone.reset();
    return 1;
  }
  return 0;
}

void RegistrationMap::RemoveAll(bool exiting) {
  // The map is emptied first for the same reason as in Unregister.
  std::vector<std::pair<int32_t, std::unique_ptr<AppRegistration>>> gone;
  gone.swap(map_);
  for (auto& slot : gone) {
    // This must precede the reset, because the destructor reads the flag to skip the disconnect
    // and the unload.
    if (exiting) slot.second->SetExiting();
    slot.second.reset();
  }
}

void RegistrationMap::ResetCursors() {
  // Only the server cursor goes back; the tag selection's cursor in tagsearch keeps its place.
  for (auto& slot : map_) slot.second->servercursor = kCursorNotStarted;
}

// The lookup is made afresh on each call, so a registration that was replaced or removed is not
// returned from an old pointer.
AppRegistration* CurrentRegistration() { return theApp().registrations.Find(vqplat::currentprocessid()); }

}  // namespace vqlogin
