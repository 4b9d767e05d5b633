// vqlogin's application object: all state of the library in one process.
//
// The object is built on the first call into the library (not by the order
// of static initialisation, so that the platform code it reads ini files
// with is ready); its set-up reads the locale's separators, the help file
// and the server list. It is torn down when the process exits (the library
// is linked to stay loaded until then).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "include/vqlogin.h"
#include "login/logincache.h"
#include "login/registration.h"
#include "login/serverlist.h"

namespace vqlogin {

class LoginApp {
 public:
  LoginApp();
  ~LoginApp();
  LoginApp(const LoginApp&) = delete;
  LoginApp& operator=(const LoginApp&) = delete;

  int InitInstance();
  // Releases everything; `exiting` when the process is going away, so that
  // no bound API function is called any more (the API may already be torn
  // down).
  int ExitInstance(bool exiting);
  // A help request of a dialog (help id 0x20000 + dialog id).
  void WinHelp(uint32_t helpid, uint32_t command);

  int RefreshSeparators();
  std::string FindLoginIni();
  std::string FindHelpFile();
  std::string GetVqpcDir() const;
  std::string GetModulePath() const;
  static std::string GetModuleDir(const std::string& path);
  int IsWin32Build() const;
  // Creates vqlogin.ini with its first server: the path, or "" with the
  // code (-107 to -111, -108 also for a refused name).
  std::string CreateLoginIni(const std::string& server, const std::string& user, int32_t port, int32_t& code);
  static TopicList BuildDefaultHelpTopics();

  // A text for the message log, through the calling process's registration
  // (nothing without one).
  void LogThroughRegistration(const std::string& text);

  // Where the library's module is taken to lie, for the tests of the
  // search beside it ("" again: the loaded module's own path).
  void SetModulePathForTest(const std::string& path) { modulepathfortest_ = path; }
  // Forgets the cached search result, so that the next search looks again.
  void SearchAgain() { searchagain_ = true; }

  std::string decimalseparator = ".";
  std::string thousandsseparator = ",";
  TopicList defaulttopics;
  std::string helpfile;
  LoginCache cache{true};
  RegistrationMap registrations;
  ServerList servers;
  std::string lastpassword;  // memory only
  int32_t noini = 0;

 private:
  std::string inipath_;
  bool searchagain_ = true;
  std::string modulepathfortest_;
};

// The process's application object, built on first use.
LoginApp& theApp();

}  // namespace vqlogin
