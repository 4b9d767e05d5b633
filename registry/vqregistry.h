// vqreg: the server registry. vqregistry mirrors the registry store (see
// platform/registry.h) in its in-memory lists and keeps both in step:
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
// Results are 0 or the codes 100 to 128 below; failures with a text store it
// as the process-wide last error (VQRegGetLastErrorMessage). One object is
// meant for one thread. The class and its lists are exported by their C++
// names; vqlogin compiles the inline accessors itself, so the layout is
// shared between the two libraries.
#pragma once

#include <cstdint>

#include "registry/vqregcoll.h"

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
extern "C" __attribute__((visibility("default"))) int VQRegGetLastErrorMessage(char* buffer, int* length);
