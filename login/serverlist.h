// The known servers of the process: vqlogin.ini's [VQNODEIDENTIFIERS]
// entries, kept in step with the file and mirrored into vqreg's registry.
//
// vqlogin.ini (CR LF, private-profile rules):
//   [Services]          VQ1=VQ                      written at creation only
//   [VQNODEIDENTIFIERS] VQ<n>=<name>,<node id>,<port>   n = 1, 2, ... (Load
//                       reads 1 to 100)
//   [DEFAULTS]          VQ<n>USER=<default user of entry n>
//                       VQSERVER=<default server>  HELPFILE=<help file>
//
// The list keeps its records in insertion order (the order in which the
// file's entries were read, then the order of additions); that order is the
// order of the exported iterators and of NameOfNodeId.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "login/logincache.h"

namespace vqlogin {

struct ServerRecord {
  std::string name;  // as written in the file (case kept)
  std::string defaultuser;
  LoginCache logins{false};      // the logins held on this server; not owned
  int32_t logincount = 0;        // login references held by registrations and seeded passwords
  int32_t disconnected = 1;      // 0 after a successful login, 1 again after a disconnect
  std::vector<int32_t> nodeids;  // the first one is the server's node id
  int32_t port = 0;
  std::string protocolversion;  // filled once by the Point Attributes dialog

  int32_t nodeid() const { return nodeids.empty() ? 0 : nodeids.front(); }
  // The OR of (access & 3) over the logins.
  int AccessBits() const;
  // "DISCONNECTED", "READ", "READ/WRITE" or "MIXED".
  std::string StatusText() const;
  std::string TypeText() const;
  // " as <user>" of the first login on this very server, or "".
  std::string LoginUserSuffix() const;
  void AddLogin(const LoginRef& entry);
  void RemoveLogin(const std::string& server, const std::string& user);
  int HasLogin(const std::string& server, const std::string& user) const;
  void AddNodeId(int32_t id) { nodeids.push_back(id); }
};

class ServerList {
 public:
  // Reads vqlogin.ini into the list (only adding): 1.
  int Load();
  ServerRecord* Find(const std::string& name) const;
  // The record of the name (created when new; null when memory runs out)
  // with the node id appended and the port replaced; an existing record
  // keeps its default user.
  ServerRecord* Insert(const std::string& name, const std::string& user, int32_t nodeid, int32_t port);
  // Writes a new entry into vqlogin.ini, lists it and mirrors it: the
  // record, or null when the name is refused (empty, a comma or a control
  // character) or the file could not be written.
  ServerRecord* AddServer(const std::string& name, const std::string& user, int32_t port, int32_t nodeid,
                          int makedefault);
  // Deletes the first entry of the name from the file and the list.
  void RemoveServer(const std::string& name);
  // Sets the default server name and mirrors it; the file is not written.
  void SetDefault(const std::string& name);
  // 0 when the name is not listed, else 1; resets every registration's
  // server cursor.
  int DeleteRecord(const std::string& name);
  std::string NameOfNodeId(int32_t id) const;
  int DefaultServerInfo(char* name, int* length, int32_t* nodeid, int32_t* port) const;
  void RemoveAll();

  // The node id of a new server: the given one when not 0, else the hash of
  // the upper-cased name; an id 0 or one a listed server holds is taken,
  // and the next one is tried.
  int32_t NewNodeId(const std::string& name, int32_t given) const;

  // The registry mirror of an added server (for every process).
  static void RegistryAddServer(const std::string& name, int32_t port, const std::string& user, int32_t nodeid,
                                int makedefault);

  size_t size() const { return records_.size(); }
  ServerRecord* at(size_t i) const { return records_[i].get(); }
  const std::string& defaultname() const { return default_; }
  const std::string& inipath() const { return inipath_; }
  int32_t lastindex() const { return last_; }
  int32_t highestindex() const { return highest_; }

 private:
  std::vector<std::unique_ptr<ServerRecord>> records_;
  std::string default_;
  std::string inipath_;
  int32_t last_ = 0;
  int32_t highest_ = 0;
};

// h = (h * 26 + c) % 99991 over the bytes taken as signed 8-bit values, the
// remainder truncating toward zero (so bytes of 0x80 and above can make it
// negative).
int32_t NodeIdHash(const std::string& text);

// The output rule of every text the library returns: with capacity
// L = *length, min(L - 1, size) characters and a NUL are copied, and *length
// becomes the text's full length. A null buffer or length, or a capacity
// below 1, receives nothing (the length still becomes the full length when
// given).
void CopyBounded(char* buffer, const std::string& text, int* length);
void CopyBounded(char* buffer, const std::string& text, uint16_t* length);

// Removes c from both ends.
void TrimChar(std::string& text, char c);

// A server name that can stand in vqlogin.ini's comma-separated entries and
// as a registry key: not empty, no comma, no control character.
bool IsStorableServerName(const std::string& name);

// Texts of the ini.
std::string EntryKey(int32_t n);  // "VQ<n>"
std::string UserKey(int32_t n);   // "VQ<n>USER"

}  // namespace vqlogin
