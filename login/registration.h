// Process registration and the API binding.
//
// vqlogin does not call vqapi32 directly: each client process registers
// with vqlg_registerapp, which loads the API library by name and binds 39
// of its functions. Every call into the API goes through the calling
// process's registration. A registration also keeps what vqlogin remembers
// for the process: its logins, owner window, help file and topics, the
// server iterators' cursor and the Tag Search dialog's memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "include/vqapi32.h"
#include "include/vqlogin.h"
#include "login/logincache.h"

namespace vqlogin {

// A help-topic list: index and context of each node, in the caller's order.
struct TopicNode {
  int32_t index;
  int32_t context;
};
using TopicList = std::vector<TopicNode>;

// The context of the first node whose index matches, else 0.
int32_t LookupHelpContext(int32_t index, const TopicList& list);

// Shows a topic of a help file on the active window: its context when the
// list has one, else the warning "Help not available for the current
// topic" and then the file's contents.
void ShowHelpTopic(const std::string& file, const TopicList& list, int32_t topic);

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  explicit DynamicLibrary(const char* name) { Load(name); }
  virtual ~DynamicLibrary() { Free(); }
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  virtual int IsLoaded() const { return handle_ != 0 ? 1 : 0; }
  // -100 when a library is held; else the handle as a number, 0 when the
  // library could not be loaded.
  int32_t Load(const char* name);
  // Releases the held library: 1, or 0 when none was held.
  int Free();
  // Lets go of the held library without unloading it: at process exit the
  // library stays as it is until the process is gone, so that nothing it
  // holds is torn down under its own exit handlers.
  void Keep() { handle_ = 0; }
  uint32_t handle() const { return handle_; }

 protected:
  uint32_t handle_ = 0;
};

// The 39 functions, in the order they are bound.
struct ApiFunctions {
  decltype(&::vqut_setprocname) setprocname = nullptr;
  decltype(&::vqut_setservernode) setservernode = nullptr;
  decltype(&::vqut_setdefaultservernode) setdefaultservernode = nullptr;
  decltype(&::vqut_login) login = nullptr;
  decltype(&::vqut_disconnect) disconnect = nullptr;
  decltype(&::vqut_connect) connect = nullptr;
  decltype(&::vqpt_findpoint) findpoint = nullptr;
  decltype(&::vqpt_wildcardsearch) wildcardsearch = nullptr;
  decltype(&::vqpt_nextptwsource) nextptwsource = nullptr;
  decltype(&::vqpt_tag) tag = nullptr;
  decltype(&::vqpt_tagpreferred) tagpreferred = nullptr;
  decltype(&::vqut_getprotocolvers) getprotocolvers = nullptr;
  decltype(&::vqpt_descriptor) descriptor = nullptr;
  decltype(&::vqpt_pointsource) pointsource = nullptr;
  decltype(&::vqpt_pointtype) pointtype = nullptr;
  decltype(&::vqsn_getsnapshot) getsnapshot = nullptr;
  decltype(&::vqpt_digstate) digstate = nullptr;
  decltype(&::vqpt_taglong) taglong = nullptr;
  decltype(&::vqpt_exdesc) exdesc = nullptr;
  decltype(&::vqpt_rescode) rescode = nullptr;
  decltype(&::vqpt_digpointers) digpointers = nullptr;
  decltype(&::vqpt_scale) scale = nullptr;
  decltype(&::vqpt_engunitstring) engunitstring = nullptr;
  decltype(&::vqpt_recordtype) recordtype = nullptr;
  decltype(&::vqpt_typicalvalue) typicalvalue = nullptr;
  decltype(&::vqpt_compspecseng) compspecseng = nullptr;
  decltype(&::vqpt_excspecseng) excspecseng = nullptr;
  decltype(&::vqpt_inprocbits) inprocbits = nullptr;
  decltype(&::vqpt_location) location = nullptr;
  decltype(&::vqpt_squareroot) squareroot = nullptr;
  decltype(&::vqpt_scan) scan = nullptr;
  decltype(&::vqpt_totalspecs) totalspecs = nullptr;
  decltype(&::vqtm_formtime) formtime = nullptr;
  decltype(&::vqpt_dates) dates = nullptr;
  decltype(&::vqut_disconnectnode) disconnectnode = nullptr;
  decltype(&::vqut_netinfo) netinfo = nullptr;
  decltype(&::vqut_netserverinfo) netserverinfo = nullptr;
  decltype(&::vqut_netnodeinfo) netnodeinfo = nullptr;
  decltype(&::vqlg_putlog) putlog = nullptr;
};

// The exported names of the binding, in binding order.
extern const char* const kApiFunctionNames[39];

class ApiLibrary : public DynamicLibrary {
 public:
  explicit ApiLibrary(const char* name);
  ~ApiLibrary() override = default;

  // The all-present flag taken right after binding.
  int IsLoaded() const override { return allpresent_; }
  // 1 when a library is held and all 39 functions are bound.
  int IsComplete() const;
  int32_t loadresult() const { return loadresult_; }

  // The raw functions (null when unbound); the wrappers below test
  // IsLoaded first.
  ApiFunctions fn;

  int32_t setprocname(const char* name);
  int32_t setservernode(const char* name);
  int32_t setdefaultservernode(const char* name);
  // Keeps the password as the application's last successful password when
  // the login returns 0 and none is kept yet.
  int32_t login(const char* user, const char* password, int32_t* access);
  int32_t disconnect();
  int32_t connect(const char* procname);
  int32_t findpoint(char* tag, int32_t* pt);
  int32_t wildcardsearch(const char* mask, int32_t next, int32_t* more, char* tag, int32_t len, int32_t* pt,
                         int32_t* numfound);
  int32_t nextptwsource(char source, int32_t* pt);
  int32_t tag(int32_t pt, char* text, int32_t len);
  int32_t tagpreferred(int32_t pt, char* text, int32_t len);
  int32_t getprotocolvers(char* text, int32_t size);
  int32_t descriptor(int32_t pt, char* text, int32_t len);
  int32_t pointsource(int32_t pt, char* source);
  int32_t pointtype(int32_t pt, char* type);
  int32_t getsnapshot(int32_t pt, float* value, int32_t* status, int32_t* time);
  int32_t digstate(int32_t code, char* text, int32_t size);
  // The next point of a point source and its tag (the Tag Search dialog).
  int32_t nextsourcetag(char source, int32_t* found, char* tag, int32_t len, int32_t* pt);

 private:
  int32_t allpresent_ = 0;
  int32_t loadresult_ = 0;
};

// The cursors of the server iterators and of the selected tags: not
// started, the index of the next record, or after the last record.
constexpr int32_t kCursorNotStarted = -1;
constexpr int32_t kCursorAfterLast = -2;

// The criteria and results the Tag Search dialog leaves for its next
// opening and for vqlg_getselectedtag.
struct TagSearchState {
  std::string lastserver;
  std::string tagmask = "*";
  std::string descriptor;
  std::string pointsource = "*";
  std::string value = "*";
  int32_t selectioncursor = -1;   // kCursorNotStarted, a row's place, or kCursorAfterLast
  std::vector<std::string> rows;  // "\\server\tag<TAB>descriptor<TAB>point"
  std::vector<int16_t> selected;  // row indexes, in list-box order
};

class AppRegistration {
 public:
  AppRegistration(const char* library, int32_t processid);
  ~AppRegistration();
  AppRegistration(const AppRegistration&) = delete;
  AppRegistration& operator=(const AppRegistration&) = delete;

  // Login operations (the server list and cache are the application's).
  int32_t LoginFlow(const char* server, const char* user, const char* password, int32_t* access);
  int32_t DoLogin(const std::string& server, const std::string& user, const std::string& password, int32_t* access);
  int AskLogin(std::string& server, std::string& user, std::string& password, int32_t* result, int32_t* access);
  int32_t DisconnectAll();
  int32_t DisconnectNode(const std::string& server);
  int32_t SetServerNode(const std::string& server);

  // vqlg_registerhelp's body: the help file and a copy of the topics.
  void SetHelp(const char* helpfile, const HelpTopic* topics);
  static int32_t TopicFromHelpId(uint32_t helpid);
  void ShowHelp(int32_t topic);

  // The process is going away: deleting must not call the API any more.
  void SetExiting() { exiting_ = true; }

  ApiLibrary api;
  TagSearchState tagsearch;
  int32_t processid;
  void* owner = nullptr;
  std::string helpfile;
  bool hastopics = false;
  TopicList topics;
  int32_t servercursor = kCursorNotStarted;
  LoginCache logins{false};

 private:
  // Releases one login of this registration as a disconnect does.
  void ReleaseLogin(const LoginRef& entry);
  bool exiting_ = false;
};

class RegistrationMap {
 public:
  // A registration of the calling process (which binds the library); null
  // when memory runs out.
  AppRegistration* Register(const char* library);
  AppRegistration* Find(int32_t processid) const;
  // 0 when there is none; else removes and deletes it: 1.
  int Unregister(int32_t processid);
  // Removes and deletes every registration; `exiting` when the process is
  // going away.
  void RemoveAll(bool exiting);
  // Every registration's server cursor back to not started.
  void ResetCursors();

 private:
  std::vector<std::pair<int32_t, std::unique_ptr<AppRegistration>>> map_;
};

// The calling process's registration, or null.
AppRegistration* CurrentRegistration();

}  // namespace vqlogin
