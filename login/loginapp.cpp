/*
 * Holds the library's process-wide state and finds, reads and creates the ini file that the server
 * list and help file name come from. The first theApp() call builds the object and then runs
 * InitInstance, which reads the separators, resolves the help file and loads the servers.
 * FindLoginIni remembers a path it has found, and the help file search goes through it.
 * CreateLoginIni picks a writable place, obtains a first server and writes its entries, undoing a
 * file it made if a later step fails. ExitInstance empties everything again, with the
 * registrations before the cache.
 */
#include "login/loginapp.h"

#include <cstring>
#include <new>

#include "login/dialogseam.h"
#include "login/logincodes.h"
#include "login/logintext.h"
#include "platform/file.h"
#include "platform/hostinfo.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/sysroot.h"

namespace vqlogin {

namespace {

constexpr const char* kUnknownPath = "UNKNOWNPATH";
constexpr const char* kNoName = "NONAME";

// The library's version record: its file-OS word declares the 32-bit
// Windows file system (VOS_NT_WINDOWS32), which selects the directory
// rules of the help file and of the ini creation.
struct versionrecord {
  uint32_t fileos;
};
constexpr versionrecord kVersion = {0x00040004};
constexpr uint32_t kVosWindows32 = 0x4;

// The buffer is filled to its full size first, then cut to the count the read returns, so no
// padding zeros stay in the string.
std::string profile(const char* section, const char* key, const char* def, uint32_t size, const std::string& file) {
  std::string out(size, '\0');
  const uint32_t n = vqplat::getprivateprofilestring(section, key, def, &out[0], size, file.c_str());
  out.resize(n);
  return out;
}

// The [VQPC] value of VQPC.INI, or "" when it is not set.
std::string vqpcvalue(const char* key, uint32_t size) {
  // The sentinel default tells a missing key from a set one; a value that is literally UNKNOWNPATH
  // also counts as not set.
  const std::string v = profile("VQPC", key, kUnknownPath, size, "VQPC.INI");
  return v == kUnknownPath ? std::string() : v;
}

std::string datini(const std::string& dir) { return dir + logintext(kTextDatTail) + logintext(kTextIniName); }

// The size of 29 may cut a long server name short, which does no harm because the value is
// compared with the sentinel and then dropped.
bool hasdefaultserver(const std::string& ini) {
  return profile(logintext(kTextDefaults), logintext(kTextDefaultServer), kNoName, 29, ini) != kNoName;
}

// Opens the file for writing, creating it writable by the machine root's
// group when missing. `created` tells whether this call made it.
bool createfile(const std::string& path, bool& created) {
  // Existence must be asked before the open, since openalways makes the file and the answer would
  // then be true in both cases. When the open fails, `created` keeps the caller's value.
  const bool existed = vqplat::pathexists(path);
  vqplat::vqfile f;
  if (f.openshared(path, vqplat::fileopen::openalways) != 0) return false;
  created = !existed;
  return f.close() == 0;
}

// Exists for its address: GetModulePath() passes it on to learn which loaded module contains this
// code.
void anchor() {}

}  // namespace

// The first node with the index wins; 0 stands for a topic that is not in the list.
int32_t LookupHelpContext(int32_t index, const TopicList& list) {
  for (const TopicNode& node : list)
    if (node.index == index) return node.context;
  return 0;
}

LoginApp::LoginApp() = default;

LoginApp::~LoginApp() { ExitInstance(true); }

LoginApp& theApp() {
  // Built at the first call; the set-up runs once, and what it calls may
  // reach the application object already (the list's load finds the ini).
  static LoginApp app;
  static bool started = false;
  if (!started) {
    // Set before InitInstance() so that a nested theApp() call during the set-up returns the
    // object instead of starting the set-up again. The set-up also stays out of the constructor,
    // because re-entering the initialisation of a local static is undefined behaviour.
    started = true;
    app.InitInstance();
  }
  return app;
}

int LoginApp::InitInstance() {
  decimalseparator = ".";
  thousandsseparator = ",";
  RefreshSeparators();
  defaulttopics = BuildDefaultHelpTopics();
  // Runs before the servers load; the ini search it triggers leaves the path in inipath_ for later
  // calls when it succeeds.
  helpfile = FindHelpFile();
  return servers.Load();
}

int LoginApp::ExitInstance(bool exiting) {
  // The registrations go first: their login lists name entries of the cache.
  registrations.RemoveAll(exiting);
  defaulttopics.clear();
  servers.RemoveAll();
  cache.RemoveAll();
  decimalseparator.clear();
  thousandsseparator.clear();
  helpfile.clear();
  // The password is overwritten and not just cleared, since clear() would leave its bytes in
  // memory.
  wipe(lastpassword);
  return 1;
}

void LoginApp::WinHelp(uint32_t helpid, uint32_t /*command*/) {
  const int32_t topic = AppRegistration::TopicFromHelpId(helpid);
  // A current registration answers with its own help settings; the application's help file and
  // default topics serve when there is none.
  if (AppRegistration* reg = CurrentRegistration())
    reg->ShowHelp(topic);
  else
    ShowHelpTopic(helpfile, defaulttopics, topic);
}

// Answers 1 when either separator differs from the stored one and stores the new values. A size of
// 2 has room for one character and its terminator.
int LoginApp::RefreshSeparators() {
  const std::string dec = profile("intl", "sDecimal", ".", 2, "WIN.INI");
  const std::string thou = profile("intl", "sThousand", ",", 2, "WIN.INI");
  int changed = 0;
  if (dec != decimalseparator) {
    decimalseparator = dec;
    changed = 1;
  }
  if (thou != thousandsseparator) {
    thousandsseparator = thou;
    changed = 1;
  }
  return changed;
}

// Tries the share directory, then two paths built from the module's directory, then the home
// directory, and stops at the first hit. The share and home files must name a default server to
// count, whereas the module's candidates need only exist. A path that was found is answered from
// inipath_ until SearchAgain() is called.
std::string LoginApp::FindLoginIni() {
  if (!searchagain_) return inipath_;
  searchagain_ = false;
  std::string found;
  const std::string share = vqpcvalue("VQPCSHARE", 255);
  if (!share.empty() && hasdefaultserver(datini(share))) found = datini(share);
  if (found.empty()) {
    const std::string dir = GetModuleDir(GetModulePath());
    const std::string beside = dir + logintext(kTextIniTail);
    const std::string inside = dir + logintext(kTextIniName);
    if (vqplat::pathexists(beside))
      found = beside;
    else if (vqplat::pathexists(inside))
      found = inside;
  }
  if (found.empty()) {
    // Unlike vqpcvalue(), this read has a real directory as its default, so C:\VQPC is tried even
    // when VQHOME is not set.
    const std::string home = profile("VQPC", "VQHOME", "C:\\VQPC", 255, "VQPC.INI");
    if (hasdefaultserver(datini(home))) found = datini(home);
  }
  inipath_ = found;
  if (found.empty()) {
    noini = 1;
    // A failed search is not remembered: the next call looks again and can find a file created in
    // the meantime.
    searchagain_ = true;
  } else {
    noini = 0;
  }
  return inipath_;
}

std::string LoginApp::FindHelpFile() {
  const std::string base = IsWin32Build() ? GetVqpcDir() : GetModuleDir(GetModulePath());
  const std::string fallback = base + logintext(kTextHelpTail);
  const std::string ini = FindLoginIni();
  // The fallback path serves twice: here when there is no ini, and below as the default when the
  // ini lacks the help file key.
  if (ini.empty()) return fallback;
  return profile(logintext(kTextDefaults), logintext(kTextHelpFile), fallback.c_str(), 256, ini);
}

std::string LoginApp::GetVqpcDir() const {
  std::string dir = vqpcvalue("VQPCSHARE", 255);
  if (dir.empty()) dir = vqpcvalue("VQHOME", 255);
  return dir;
}

std::string LoginApp::GetModulePath() const {
  if (!modulepathfortest_.empty()) return modulepathfortest_;
  std::string path;
  if (!vqplat::modulepath(reinterpret_cast<const void*>(&anchor), path)) return "";
  return path;
}

// Cuts at the last slash of either kind and drops it: "C:\VQPC\bin\a.dll" gives "C:\VQPC\bin". A
// bare file name gives "".
std::string LoginApp::GetModuleDir(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  if (path.empty() || cut == std::string::npos) return "";
  return path.substr(0, cut);
}

int LoginApp::IsWin32Build() const { return (kVersion.fileos & kVosWindows32) != 0 ? 1 : 0; }

// A non-empty server supplies name, port and user from the arguments; an empty one asks the Define
// Connection dialog. The place is settled first, so that nobody is asked for a server that could
// not be stored. On success `code` stays 0 and the path is returned.
std::string LoginApp::CreateLoginIni(const std::string& server, const std::string& user, int32_t port, int32_t& code) {
  code = 0;
  std::string path;
  bool probecreated = false;
  if (IsWin32Build()) {
    const std::string windir = vqplat::windowsdir();
    vqplat::fileinfo info;
    if (vqplat::statpath(windir, info) != 0 || !info.isdirectory) {
      code = vqlogincode::nowindir;
      return "";
    }
    if (!vqplat::pathexists(windir + "/vqpc.ini")) {
      code = vqlogincode::novqpcini;
      return "";
    }
    const std::string share = vqpcvalue("VQPCSHARE", 254);
    // An unwritable share is no error yet; the home directory is tried next, and its failure is
    // the one that gets reported.
    if (!share.empty() && createfile(datini(share), probecreated)) {
      path = datini(share);
    } else {
      const std::string home = vqpcvalue("VQHOME", 254);
      if (home.empty()) {
        code = vqlogincode::nohome;
        return "";
      }
      if (!createfile(datini(home), probecreated)) {
        code = vqlogincode::iniunwritable;
        return "";
      }
      path = datini(home);
    }
  } else {
    path = GetModuleDir(GetModulePath()) + logintext(kTextIniTail);
    if (!createfile(path, probecreated)) {
      code = vqlogincode::iniunwritable;
      return "";
    }
  }
  // A creation abandoned from here on leaves no empty file behind that a
  // later search would take for a usable one.
  auto abandon = [&](int32_t failure) {
    // Removes the file only if this call made it; one that was there before is left in place.
    if (probecreated) (void)vqplat::removefile(path);  // best effort: the failure is what is reported
    code = failure;
    return std::string();
  };

  std::string name, porttext, firstuser;
  if (!server.empty()) {
    name = server;
    porttext = std::to_string(port);
    firstuser = user;
  } else {
    std::string node, typeduser, typedport = logintext(kTextDefaultPort);
    // With no dialog registered the seam answers kDialogCancel, so a call without a server then
    // ends in definecancelled.
    if (dialog::defineconnection(nullptr, node, typeduser, typedport, false) != kDialogOk)
      return abandon(vqlogincode::definecancelled);
    name = node;
    porttext = typedport;
    firstuser = typeduser;
  }
  if (!IsStorableServerName(name)) return abandon(vqlogincode::iniunwritable);

  bool created = false;
  if (!createfile(path, created)) return abandon(vqlogincode::iniunwritable);
  // The second createfile() normally finds the file made by the first and reports false; the ||
  // keeps the earlier true, which abandon() needs for its clean-up.
  probecreated = probecreated || created;
  // A file that lay there without a default server keeps its entries: the
  // first server takes the first free slot.
  const std::string nodes = logintext(kTextNodeSection);
  const std::string defaults = logintext(kTextDefaults);
  // If slots 1 and 2 hold values, the loop stops at 3, and both the node entry and the user key
  // are written under 3.
  int32_t slot = 1;
  while (!profile(nodes.c_str(), EntryKey(slot).c_str(), "", 256, path).empty()) ++slot;
  const int32_t nodeid = servers.NewNodeId(name, 0);
  // Server "plant", node id 7 and port 5450 give "plant,7,5450".
  const std::string value = name + "," + std::to_string(nodeid) + "," + porttext;
  const bool written =
      vqplat::writeprivateprofilestring(logintext(kTextServices), "VQ1", logintext(kTextType), path.c_str()) &&
      vqplat::writeprivateprofilestring(nodes.c_str(), EntryKey(slot).c_str(), value.c_str(), path.c_str()) &&
      vqplat::writeprivateprofilestring(defaults.c_str(), logintext(kTextDefaultServer), name.c_str(), path.c_str()) &&
      vqplat::writeprivateprofilestring(defaults.c_str(), UserKey(slot).c_str(), firstuser.c_str(), path.c_str());
  if (!written) return abandon(vqlogincode::iniunwritable);
  noini = 0;
  // Reached after all four ini writes succeeded, so an abandoned creation adds no server to the
  // registry.
  ServerList::RegistryAddServer(name, static_cast<int32_t>(std::strtol(porttext.c_str(), nullptr, 10)), firstuser,
                                nodeid, 1);
  return path;
}

TopicList LoginApp::BuildDefaultHelpTopics() {
  try {
    return TopicList{{1, 0x20065}, {2, 0x20066}, {3, 0x20067}, {4, 0x20068}, {5, 0x2007B}, {6, 0x20191}};
  } catch (const std::bad_alloc&) {
    // Out of memory gives an empty list, in which LookupHelpContext() finds nothing and answers 0.
    return TopicList();
  }
}

void LoginApp::LogThroughRegistration(const std::string& text) {
  AppRegistration* reg = CurrentRegistration();
  if (reg == nullptr || reg->api.fn.putlog == nullptr) return;
  reg->api.fn.putlog(text.c_str());
}

}  // namespace vqlogin
