/*
 * Keeps singly linked lists of heap records looked up by name, new entries at the head, so a walk
 * or an index meets the newest first. The file-local templates do the searching, unlinking and
 * freeing, and both kinds of list call them with the field that holds the name. Adding a name that
 * is already present updates that entry in place, which keeps names unique. Each list has a single
 * cursor: Reset puts it on the head and Next advances it, while Add of a new entry, Remove and
 * RemoveAll also move it, so a walk must allow for that.
 */
#include "include/vqreg.h"

#include <cstdlib>
#include <new>

#include "registry/vqregtext.h"

using vqreg::duptext;
using vqreg::samename;
using vqreg::settext;

namespace {

// The list operations shared by ServerHandles and the collections: records
// and nodes are linked through `next` and named by the field `name`.
template <class N, class M>
N* findnamed(N* head, char* M::*field, const char* name) {
  for (N* n = head; n != nullptr; n = n->next)
    if (samename(n->*field, name)) return n;
  return nullptr;
}

// Returns 1 when an entry was unlinked and deleted, 0 when none matched. The cursor is not known
// here, so the caller must reset it afterwards.
template <class N, class M>
int unlinknamed(N*& head, int& count, char* M::*field, const char* name) {
  // at addresses the link that leads to the current node, so the head and a later node are
  // unlinked by the same assignment.
  for (N** at = &head; *at != nullptr; at = &(*at)->next) {
    if (samename((*at)->*field, name)) {
      N* gone = *at;
      *at = gone->next;
      // name may be the node's own text: it is not read again after this delete.
      delete gone;
      --count;
      return 1;
    }
  }
  return 0;
}

template <class N>
void freeall(N*& head, int& count) {
  while (head != nullptr) {
    N* gone = head;
    // The head moves on first, because the node's next cannot be read once it is deleted.
    head = gone->next;
    delete gone;
  }
  count = 0;
}

}  // namespace

ServerHandle::ServerHandle()
    : name(nullptr),
      path(nullptr),
      port(0),
      serverID(nullptr),
      defaultServer(0),
      defaultUser(nullptr),
      next(nullptr),
      serverType(nullptr),
      confirmed(0),
      configString(nullptr) {}

ServerHandle::ServerHandle(char* name_, char* path_, int32_t port_, char* serverID_, int defaultServer_,
                           char* defaultUser_, char* serverType_, int confirmed_, char* configString_)
    : name(duptext(name_)),
      path(duptext(path_)),
      port(port_),
      serverID(duptext(serverID_)),
      defaultServer(defaultServer_),
      defaultUser(duptext(defaultUser_)),
      next(nullptr),
      serverType(duptext(serverType_)),
      confirmed(confirmed_),
      configString(duptext(configString_)) {}

// Frees the record's texts but not next; the rest of the chain belongs to the list.
ServerHandle::~ServerHandle() {
  std::free(name);
  std::free(path);
  std::free(serverID);
  std::free(defaultUser);
  std::free(serverType);
  std::free(configString);
}

ServerHandles::ServerHandles() : head(nullptr), count(0), cursor(nullptr) {}

ServerHandles::~ServerHandles() { RemoveAll(); }

ServerHandle* ServerHandles::Add(char* name, char* path, int32_t port, char* defaultUser, int defaultServer,
                                 char* serverID, char* serverType, int confirmed, int32_t& err, char* configString) {
  err = 0;
  // An update leaves the count, the cursor and the record's position as they were. The null result
  // is told from a failed allocation by err, 103 here.
  if (ServerHandle* h = Find(name)) {
    settext(h->path, path);
    h->port = port;
    settext(h->defaultUser, defaultUser);
    h->defaultServer = defaultServer;
    settext(h->serverID, serverID);
    settext(h->serverType, serverType);
    h->confirmed = confirmed;
    // A null configString keeps the stored text, whereas the other texts are passed on to settext
    // even when null.
    if (configString != nullptr) settext(h->configString, configString);
    err = 103;
    return nullptr;
  }
  // The constructor takes serverID before defaultUser, the reverse of Add; both are char*, so a
  // swap would compile unnoticed.
  ServerHandle* h = new (std::nothrow)
      ServerHandle(name, path, port, serverID, defaultServer, defaultUser, serverType, confirmed, configString);
  if (h == nullptr) return nullptr;
  h->next = head;
  head = h;
  ++count;
  cursor = h;
  return h;
}

// Counts from the head: after adding A, B and C, Item(0) is C, Item(2) is A and Item(3) is null.
ServerHandle* ServerHandles::Item(int index) {
  if (index < 0 || index >= count) return nullptr;
  ServerHandle* h = head;
  while (index-- > 0 && h != nullptr) h = h->next;
  return h;
}

ServerHandle* ServerHandles::Reset() { return cursor = head; }

// Once past the end the cursor stays null, and further calls return null until Reset or a
// successful Add.
ServerHandle* ServerHandles::Next() {
  if (cursor != nullptr) cursor = cursor->next;
  return cursor;
}

ServerHandle* ServerHandles::Find(char* name) { return findnamed(head, &ServerHandle::name, name); }

int ServerHandles::Remove(char* name) {
  const int removed = unlinknamed(head, count, &ServerHandle::name, name);
  // The cursor may have pointed at the deleted record. It returns to the head even when nothing
  // was removed, so a following Next gives the second record, not the one after the removed one.
  cursor = head;
  return removed;
}

void ServerHandles::RemoveAll() {
  freeall(head, count);
  cursor = nullptr;
}

template <class Self>
regnode<Self>::regnode(char* key_, char* value_) : key(duptext(key_)), value(duptext(value_)), next(nullptr) {}

template <class Self>
regnode<Self>::~regnode() {
  std::free(key);
  std::free(value);
}

// The member definitions are visible only in this source file, so a new node type needs its own
// instantiation here and in the list below.
template struct regnode<ServerAlias>;
template struct regnode<PathAlias>;
template struct regnode<DefaultUser>;
template struct regnode<ServerType>;

template <class T>
SimpleCollection<T>::SimpleCollection() : head(nullptr), count(0), cursor(nullptr) {}

template <class T>
SimpleCollection<T>::~SimpleCollection() {
  RemoveAll();
}

template <class T>
T* SimpleCollection<T>::Add(char* key, char* value) {
  // Null comes back both for a replaced value and for a failed allocation; a later Find of the key
  // tells them apart.
  if (T* n = Find(key)) {
    settext(n->value, value);
    return nullptr;
  }
  T* n = new (std::nothrow) T(key, value);
  if (n == nullptr) return nullptr;
  n->next = head;
  head = n;
  ++count;
  cursor = n;
  return n;
}

template <class T>
T* SimpleCollection<T>::Find(char* key) {
  return findnamed(head, &T::key, key);
}

template <class T>
int SimpleCollection<T>::Remove(char* key) {
  const int removed = unlinknamed(head, count, &T::key, key);
  cursor = head;
  return removed;
}

template <class T>
void SimpleCollection<T>::RemoveAll() {
  freeall(head, count);
  cursor = nullptr;
}

template <class T>
T* SimpleCollection<T>::Reset() {
  return cursor = head;
}

template <class T>
T* SimpleCollection<T>::Next() {
  if (cursor != nullptr) cursor = cursor->next;
  return cursor;
}

template class SimpleCollection<ServerAlias>;
template class SimpleCollection<PathAlias>;
template class SimpleCollection<DefaultUser>;
template class SimpleCollection<ServerType>;
