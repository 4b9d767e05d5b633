// The login cache: logins and seeded passwords, shared by reference count.
//
// One LoginEntry stands for one (server, user) login. The application's
// cache owns its entries; a registration's logins and a server record's
// logins list the same entries without owning them. An entry is held by a
// shared pointer wherever it is listed, so that an entry the cache deletes
// never dangles in a list that still names it; its reference count is the
// system's own count of holders (process logins and seeded passwords).
//
// Maps are keyed on the pair (user, server), each upper-cased with the ANSI
// table, so that look-ups ignore case and a user "a@b" on "c" never meets a
// user "a" on "b@c". Iteration is in insertion order.
//
// Passwords live in memory only and are wiped when an entry is deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vqlogin {

// Overwrites a secret's bytes before it is emptied.
void wipe(std::string& secret);

// The ANSI upper-case form of a text.
std::string upper(const std::string& text);

// upper(a) == upper(b), without building either form: the look-ups by name
// run for every point of a tag search.
bool sameupper(const std::string& a, const std::string& b);

struct LoginEntry {
  std::string server;  // the server name as given to the login
  std::string user;
  std::string password;  // plain text, memory only
  int32_t access = 0;    // access flags of the login: bit 0 read, bit 1 read/write
  int32_t refcount = 1;  // holders: process logins and seeded passwords

  LoginEntry() = default;
  LoginEntry(const LoginEntry&) = delete;
  LoginEntry& operator=(const LoginEntry&) = delete;
  ~LoginEntry() { wipe(password); }
};

using LoginRef = std::shared_ptr<LoginEntry>;

class LoginCache {
 public:
  explicit LoginCache(bool owner) : owner_(owner) {}
  ~LoginCache() { RemoveAll(); }
  LoginCache(const LoginCache&) = delete;
  LoginCache& operator=(const LoginCache&) = delete;

  // A new entry with one reference, stored in this cache; null when memory
  // runs out.
  LoginRef Create(const std::string& server, const std::string& user, const std::string& password, int32_t access);
  // Stores the entry under its key, replacing what the key held.
  void Add(const LoginRef& entry);
  LoginRef Lookup(const std::string& server, const std::string& user) const;
  // The first entry whose server equals the name without case.
  LoginRef FindByServer(const std::string& server) const;
  // One reference less; at 0 or below the key goes and the entry is deleted.
  void Release(const std::string& server, const std::string& user);
  // Removes the key without deleting the entry: 0 when it was absent.
  int Remove(const std::string& server, const std::string& user);
  // Removes every key, deleting the entries when this cache owns them.
  void RemoveAll();

  size_t size() const { return slots_.size(); }
  const LoginRef& at(size_t i) const { return slots_[i].entry; }

 private:
  struct Slot {
    std::string user;    // upper-cased
    std::string server;  // upper-cased
    LoginRef entry;
  };
  size_t find(const std::string& server, const std::string& user) const;
  // What deleting an entry means here: its password is wiped at once, also
  // when a list that does not own it still holds it.
  void destroy(const LoginRef& entry) const;

  std::vector<Slot> slots_;
  bool owner_;
};

}  // namespace vqlogin
