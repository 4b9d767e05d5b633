// vqlogin exports the inline accessors of vqreg's classes under their own
// names, so that its clients can bind them from this library. Naming them
// here makes the compiler emit them; this unit is compiled without hiding
// inline members, and the export list names them.
#include "include/vqreg.h"

namespace {

struct accessors {
  int (ServerHandles::*count)();
  SimpleCollection<DefaultUser>* (vqregistry::*defaultusers)();
  SimpleCollection<PathAlias>* (vqregistry::*pathaliases)();
  SimpleCollection<ServerAlias>* (vqregistry::*serveraliases)();
  ServerHandles* (vqregistry::*serverhandles)();
  SimpleCollection<ServerType>* (vqregistry::*servertypes)();
  int32_t (vqregistry::*defuserswritable)();
};

}  // namespace

__attribute__((used)) static const accessors kVqregAccessors = {
    &ServerHandles::Count,           &vqregistry::GetDefaultUsers,  &vqregistry::GetPathAliases,
    &vqregistry::GetServerAliases,   &vqregistry::GetServerHandles, &vqregistry::GetServerTypes,
    &vqregistry::IsDefUsersWritable,
};
