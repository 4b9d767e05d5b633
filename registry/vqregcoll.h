// The in-memory lists of the server registry: the known servers
// (ServerHandle records in ServerHandles) and the key/value lists
// SimpleCollection<T> over ServerAlias, PathAlias, DefaultUser and ServerType.
//
// vqlogin reads the records' and nodes' fields directly and compiles the
// inline members itself, so the field order and the layout are an interface
// between the two libraries: both are built by the same compiler with the same
// flags, and the sizes are asserted below.
//
// Names are compared without regard to case (the ANSI table, the same folding
// as the registry store's key names). A text field is the record's own heap
// copy; a copy that cannot be allocated leaves the field null, and every
// comparison treats a null field as the empty text.
#pragma once

#include <cstddef>
#include <cstdint>

#define VQREG_CLASS __attribute__((visibility("default")))

namespace vqplat {
struct regkey;
}

// One known server.
struct VQREG_CLASS ServerHandle {
  char* name;          // the handle's name (its registry key)
  char* path;          // the server's network node
  int32_t port;        // TCP port
  char* serverID;      // server id in decimal, "0" when unknown
  int defaultServer;   // 1 for the default server
  char* defaultUser;
  ServerHandle* next;  // next record of the list, null at the end
  char* serverType;    // a server type name
  int confirmed;       // 1 once the server id came from the server
  char* configString;  // may be null until the record is written

  ServerHandle();
  ServerHandle(char* name, char* path, int32_t port, char* serverID, int defaultServer, char* defaultUser,
               char* serverType, int confirmed, char* configString);
  ~ServerHandle();
  ServerHandle(const ServerHandle&) = delete;
  ServerHandle& operator=(const ServerHandle&) = delete;

  // Writes the record below ServerHandles (opened for writing): 0, 104 when
  // writing a new subkey failed (the subkey is deleted again), 115 when a
  // value of a subkey that existed could not be written.
  int32_t Write(vqplat::regkey* parent);
};

static_assert(offsetof(ServerHandle, name) == 0 && offsetof(ServerHandle, path) == 8 &&
                  offsetof(ServerHandle, port) == 16 && offsetof(ServerHandle, serverID) == 24 &&
                  offsetof(ServerHandle, defaultServer) == 32 && offsetof(ServerHandle, defaultUser) == 40 &&
                  offsetof(ServerHandle, next) == 48 && offsetof(ServerHandle, serverType) == 56 &&
                  offsetof(ServerHandle, confirmed) == 64 && offsetof(ServerHandle, configString) == 72 &&
                  sizeof(ServerHandle) == 80,
              "ServerHandle is read field by field by vqlogin");

class VQREG_CLASS ServerHandles {
 public:
  ServerHandles();
  ~ServerHandles();
  ServerHandles(const ServerHandles&) = delete;
  ServerHandles& operator=(const ServerHandles&) = delete;

  // A new record at the head (the cursor moves to it), or null: err 103 when
  // a record of that name exists (its fields take the new values, configString
  // only when given), err 0 when the record cannot be allocated.
  ServerHandle* Add(char* name, char* path, int32_t port, char* defaultUser, int defaultServer, char* serverID,
                    char* serverType, int confirmed, int32_t& err, char* configString);
  ServerHandle* Item(int index);
  ServerHandle* Reset();
  ServerHandle* Next();
  ServerHandle* Find(char* name);
  int Remove(char* name);
  void RemoveAll();
  int Count() { return count; }

  ServerHandle* head;
  int count;
  ServerHandle* cursor;
};

// The nodes: key text, value text, next node. Both texts are the node's own
// copies, freed with it.
template <class Self>
struct VQREG_CLASS regnode {
  char* key;
  char* value;
  Self* next;
  regnode() : key(nullptr), value(nullptr), next(nullptr) {}
  regnode(char* key, char* value);
  ~regnode();
  regnode(const regnode&) = delete;
  regnode& operator=(const regnode&) = delete;
};

// key: the alias (another name or a former server id); value: the handle.
struct VQREG_CLASS ServerAlias : regnode<ServerAlias> {
  using regnode::regnode;
};
// key: the path alias; value: the handle.
struct VQREG_CLASS PathAlias : regnode<PathAlias> {
  using regnode::regnode;
};
// key: the handle; value: the user name.
struct VQREG_CLASS DefaultUser : regnode<DefaultUser> {
  using regnode::regnode;
};
// key: the server type's name; value: the class id text, in braces.
struct VQREG_CLASS ServerType : regnode<ServerType> {
  using regnode::regnode;
};

static_assert(sizeof(ServerAlias) == 24 && sizeof(PathAlias) == 24 && sizeof(DefaultUser) == 24 &&
                  sizeof(ServerType) == 24 && offsetof(ServerAlias, next) == 16,
              "the nodes are read field by field by vqlogin");

template <class T>
class VQREG_CLASS SimpleCollection {
 public:
  SimpleCollection();
  ~SimpleCollection();
  SimpleCollection(const SimpleCollection&) = delete;
  SimpleCollection& operator=(const SimpleCollection&) = delete;

  // A new node at the head (the cursor moves to it), or null: when a node of
  // that key exists its value is replaced; when no node can be allocated
  // nothing changes.
  T* Add(char* key, char* value);
  T* Find(char* key);
  int Remove(char* key);
  void RemoveAll();
  T* Reset();
  T* Next();

  T* head;
  int count;
  T* cursor;
};

static_assert(sizeof(ServerHandles) == 24 && sizeof(SimpleCollection<ServerAlias>) == 24,
              "the lists are embedded in vqregistry, which vqlogin allocates");

extern template class SimpleCollection<ServerAlias>;
extern template class SimpleCollection<PathAlias>;
extern template class SimpleCollection<DefaultUser>;
extern template class SimpleCollection<ServerType>;
