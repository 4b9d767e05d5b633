// vqreg.h: the server registry library vqreg (C++).
//
// The registry keeps the client machine's knowledge of historian servers:
// the known servers (server handles), server aliases (other names and former
// server ids of a handle), path aliases, server types with their class ids,
// each user's default user per server, and a default connection time-out.
// vqregistry mirrors the registry in its in-memory lists and keeps both in
// step:
//
//   HKLM and HKCU SOFTWARE\DARovodi\VE-VEV          root of the store
//   HKLM ...\1.0                                    TimeOut (REG_DWORD)
//   HKLM ...\1.0\ServerHandles\<name>               path, port, serverID,
//        defaultServer, defaultUser, serverType, confirmed, configString
//   HKLM ...\1.0\ServerAliases\<alias>              handle
//   HKLM ...\1.0\PathAliases\<alias>                handle
//   HKLM ...\1.0\ServerTypes\<type>                 clsid
//   HKCU ...\1.0\DefaultUsers\<name>                defaultUser
//
// Results are 0 or the codes 100 to 128; failures with a text store it as the
// process-wide last error (VQRegGetLastErrorMessage). One object is meant for
// one thread. The classes are exported by their C++ names; callers read the
// records' and nodes' fields directly and compile the inline members
// themselves, so the layout is asserted here and callers are built with the
// same compiler and flags as the library. What the interface calls a long is
// 32 bits (int32_t).
//
// The lists compare names without regard to case (the ANSI upper-case table,
// the same folding as the store's key names). A text field is the record's
// own heap copy; a copy that cannot be allocated leaves the field null, and
// every comparison treats a null field as the empty text.
//
// Link with -lvqreg (pkg-config vqreg; CMake: find_package(vq), target
// vq::vqreg).
#ifndef VQREG_H
#define VQREG_H

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define VQREG_CLASS __attribute__((visibility("default")))
#else
#define VQREG_CLASS
#endif

// The registry store's key handle, opaque to callers.
namespace vqplat {
struct regkey;
}

// One known server.
struct VQREG_CLASS ServerHandle {
  char* name;         // the handle's name (its registry key)
  char* path;         // the server's network node
  int32_t port;       // TCP port
  char* serverID;     // server id in decimal, "0" when unknown
  int defaultServer;  // 1 for the default server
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

class VQREG_CLASS vqregistry {
 public:
  vqregistry();
  ~vqregistry();
  vqregistry(const vqregistry&) = delete;
  vqregistry& operator=(const vqregistry&) = delete;

  // Creates the whole key tree: 0 or 101.
  int Create();
  // Makes sure the keys exist, opens them and reads the lists: 0; 100 when
  // the keys were just created (nothing read, not loaded); 122 when a key
  // cannot be opened; or Create's code.
  int Load();
  // Empties the lists and reads them again through the open keys: 0.
  int Reload();
  // Copies vqlogin.ini's servers into the registry (toRegistry not 0) or
  // into the server list only: always 0.
  int LoadLoginIni(int toRegistry, int queryId);
  // Asks the server at node:port for its id: 0 with the id in decimal in
  // serverID (room for 12 characters), or 106 with serverID "0" (untouched
  // when the server cannot be reached).
  int32_t GetServerID(char* node, int32_t port, char* serverID);
  // Splits "node,serverID[,port]": 1 when usable (the port 545 when absent).
  // node needs room for 44 characters, serverID for 100.
  int ParseNodeIdentifier(char* value, char* node, char* serverID, int32_t* port);

  int32_t AddServer(char* name, char* path, int32_t port, char* defaultUser, int isDefault, char* serverID,
                    char* serverType, int queryId, char* configString);
  int32_t RemoveServer(char* name);
  int32_t EditServer(char* name, char* path, int32_t port, char* configString);
  int32_t ConfirmServer(char* name, char* serverID);
  int32_t SetDefaultServer(char* name);

  int32_t AddAlias(char* alias, char* handle);
  int32_t AddPathAlias(char* alias, char* handle);
  int32_t AddServerType(char* type, char* clsid, int internal);
  int32_t AddDefaultUser(char* handle, char* user);
  int32_t SetDefaultUser(char* handle, char* user);
  int32_t RemoveAlias(char* name);
  int32_t RemovePathAlias(char* name);
  int32_t RemoveServerType(char* name);
  int32_t RemoveDefaultUser(char* name);

  // Look-ups compare exactly; they walk the lists with their own cursors.
  char* ResolveID(char* serverID, int alsoAliases);
  char* ResolveAlias(char* alias);
  char* ResolvePathAlias(char* alias);
  char* FindDefaultUser(char* handle);

  int32_t SetDefaultTimeout(uint32_t timeout);
  int32_t GetDefaultTimeout(uint32_t* timeout);

  ServerHandles* GetServerHandles() { return &serverHandles; }
  SimpleCollection<ServerAlias>* GetServerAliases() { return &serverAliases; }
  SimpleCollection<PathAlias>* GetPathAliases() { return &pathAliases; }
  SimpleCollection<DefaultUser>* GetDefaultUsers() { return &defaultUsers; }
  SimpleCollection<ServerType>* GetServerTypes() { return &serverTypes; }
  int32_t IsDefUsersWritable() { return defUsersReadOnly ? 0 : 1; }

  // Closes every open key once.
  void CloseKeys();
  // Creates HKCU ...\1.0\DefaultUsers: 0 or 125.
  int CreateDefaultUsersKey();
  // Reads one text value of a server handle's subkey into out (size bytes,
  // the NUL included): 1, or 0 with text 15 stored when it cannot be read.
  int ReadHandleValue(vqplat::regkey* key, char* valueName, char* handleName, char* out, uint32_t size);

 private:
  int ReadServerHandles();
  int ReadLists();

  vqplat::regkey* hklmRoot;
  vqplat::regkey* hkcuRoot;
  vqplat::regkey* serverHandlesKey;
  vqplat::regkey* serverAliasesKey;
  vqplat::regkey* pathAliasesKey;
  vqplat::regkey* defaultUsersKey;
  vqplat::regkey* serverTypesKey;
  ServerHandles serverHandles;
  SimpleCollection<ServerAlias> serverAliases;
  SimpleCollection<PathAlias> pathAliases;
  SimpleCollection<DefaultUser> defaultUsers;
  SimpleCollection<ServerType> serverTypes;
  int32_t loaded;
  int32_t defUsersReadOnly;
};

static_assert(sizeof(vqregistry) == 7 * 8 + 5 * 24 + 8, "vqlogin allocates vqregistry itself");

// The last-error text: copies min(*length - 1, its length) characters and a
// NUL into buffer, sets *length to the characters copied and returns 0; 108
// with an empty buffer and *length 0 when no failure has stored a text. With
// a null length, a null buffer or a capacity below 1 nothing is copied and
// the result is 108 (*length, when given, becomes 0). The text stays stored.
extern "C" VQREG_CLASS int VQRegGetLastErrorMessage(char* buffer, int* length);

#endif  // VQREG_H
