/*
 * Keeps logins in a vector of slots, each pairing upper-cased user and server keys with a shared
 * entry. Lookups by key go through find(), a linear scan whose "not found" is the vector's size.
 * Dropping a slot and wiping its password are separate steps: Release, RemoveAll and a replacing
 * Add wipe if the cache is the owner, while Remove leaves the entry intact. Lookups do not raise
 * refcount, so whoever keeps a login must account for it.
 */
#include "login/logincache.h"

#include <new>

#include "platform/charset.h"

namespace vqlogin {

void wipe(std::string& secret) {
  // Writes through a volatile pointer cannot be optimised away, as plain writes just before
  // clear() could be.
  volatile char* p = secret.empty() ? nullptr : &secret[0];
  for (size_t i = 0; i < secret.size(); ++i) p[i] = '\0';
  secret.clear();
}

std::string upper(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = vqplat::ansiupper(c);
  return out;
}

bool sameupper(const std::string& a, const std::string& b) {
  // Upper-casing maps byte to byte and keeps the length, so texts of different lengths cannot
  // match.
  if (a.size() != b.size()) return false;
  const unsigned char* map = vqplat::ansiuppertable();
  for (size_t i = 0; i < a.size(); ++i)
    if (map[static_cast<unsigned char>(a[i])] != map[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

size_t LoginCache::find(const std::string& server, const std::string& user) const {
  const std::string u = upper(user), s = upper(server);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].user == u && slots_[i].server == s) return i;
  return slots_.size();
}

void LoginCache::destroy(const LoginRef& entry) const {
  if (owner_ && entry) wipe(entry->password);
}

LoginRef LoginCache::Create(const std::string& server, const std::string& user, const std::string& password,
                            int32_t access) {
  try {
    auto entry = std::make_shared<LoginEntry>();
    entry->server = server;
    entry->user = user;
    entry->password = password;
    entry->access = access;
    entry->refcount = 1;
    Add(entry);
    return entry;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void LoginCache::Add(const LoginRef& entry) {
  if (!entry) return;
  const size_t i = find(entry->server, entry->user);
  if (i < slots_.size()) {
    // Adding the entry that is already stored must not wipe its password. A different one is
    // wiped, and other lists still holding it then see an empty password.
    if (slots_[i].entry != entry) destroy(slots_[i].entry);
    slots_[i].entry = entry;
    return;
  }
  slots_.push_back(Slot{upper(entry->user), upper(entry->server), entry});
}

LoginRef LoginCache::Lookup(const std::string& server, const std::string& user) const {
  const size_t i = find(server, user);
  return i < slots_.size() ? slots_[i].entry : nullptr;
}

LoginRef LoginCache::FindByServer(const std::string& server) const {
  for (const Slot& slot : slots_)
    if (sameupper(slot.entry->server, server)) return slot.entry;
  return nullptr;
}

void LoginCache::Release(const std::string& server, const std::string& user) {
  const size_t i = find(server, user);
  if (i == slots_.size()) return;
  // This copy keeps the entry alive after erase() so that its password can still be wiped. A count
  // of 2 drops to 1 and the slot stays; 1 drops to 0 and it goes.
  LoginRef entry = slots_[i].entry;
  if (--entry->refcount <= 0) {
    slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
    destroy(entry);
  }
}

int LoginCache::Remove(const std::string& server, const std::string& user) {
  const size_t i = find(server, user);
  if (i == slots_.size()) return 0;
  slots_.erase(slots_.begin() + static_cast<std::ptrdiff_t>(i));
  return 1;
}

void LoginCache::RemoveAll() {
  std::vector<Slot> gone;
  // Emptying slots_ first means the cache no longer lists an entry once its password is wiped; a
  // repeated call finds nothing to do.
  gone.swap(slots_);
  for (const Slot& slot : gone) destroy(slot.entry);
}

}  // namespace vqlogin
