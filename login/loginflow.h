// The bodies of the exported login functions that need no registration:
// seeding and dropping a password, and reading a cached login.
#pragma once

#include <cstdint>
#include <string>

#include "login/registration.h"

namespace vqlogin {

// vqlg_setpassword: 0 new entry, -2 the same password was seeded (one more
// reference), -102 another password is seeded, -3, -4, -9.
int32_t SeedPassword(const std::string& server, const std::string& user, const std::string& password, int32_t access);
// vqlg_unsetpassword: 0, -3, -105.
int32_t UnseedPassword(const std::string& server, const std::string& user);
// vqlg_odbcloginfo: the cached user and password of (server, the user in
// the buffer): 0, -8 a text was cut, -3, -105.
int32_t CachedLogin(const std::string& server, char* user, uint16_t* ulen, char* password, uint16_t* plen,
                    int32_t* access);

}  // namespace vqlogin
