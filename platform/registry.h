// The registry: a file-backed store of keys and typed values.
//
// The store lives under <root>/registry: HKLM/ for the machine and HKCU/ for
// the current user (one for the machine root; there are no per-user hives).
// Every key is a directory; its values and the spelling of its name are one
// file in it, replaced whole (temporary file and rename) on every change, so
// a reader sees the old or the new values, never half of them, also when the
// writer is killed. Changes to a key are made under an exclusive lock on the
// key, so two processes changing values of one key (or creating subkeys of
// one parent) lose neither change.
//
// Key and value names compare without case (the ANSI upper-case table of
// charset.h) and keep the spelling they were created with. A key name is
// data, never a host path: it is encoded into the directory name, so that no
// name ("..", "/", "\", bytes of 0x80 and above) can reach outside its
// parent or meet another name. Subkeys and values enumerate in that
// case-insensitive alphabetical order.
//
// A key is read-only when its directory has no owner write bit: opening it
// for writing, and creating or deleting its subkeys, is refused with 5. The
// store checks the bit itself, so the refusal holds for every user.
//
// Every function returns a Windows error number: 0 success, 2 not found, 5
// access denied, 6 an invalid handle, 87 an invalid argument, 161 a bad key
// name (empty, or longer than regmaxname), 234 more data, 259 no more items,
// 1009 a value file that cannot be read as one (corrupt), 1016 any other
// failure of the file system, 1018 the key was deleted while open. Nothing
// here throws.
#pragma once

#include <cstdint>
#include <string_view>

namespace vqplat {

// The value types, with their Windows numbers.
constexpr uint32_t regsz = 1;        // text, stored with its NUL
constexpr uint32_t regexpandsz = 2;  // text with %VARIABLES%, stored with its NUL
constexpr uint32_t regbinary = 3;
constexpr uint32_t regdword = 4;  // 32-bit number, 4 bytes

// The longest key name component and value name, in bytes.
constexpr uint32_t regmaxname = 1024;

struct regkey;

enum class regroots { localmachine, currentuser };
// The predefined key of a root; it never needs closing.
regkey* regroot(regroots which);

// How a name argument is taken: `path` splits it at '\' into nested keys
// (every component must be non-empty; "" names the key itself), `literal`
// takes it whole as one key name, backslashes included. Names that come
// from data (a server name) are literal.
enum class regname { path, literal };

// Opens an existing key below `parent`. write asks for write access (5 when
// the key is read-only). *out receives a new handle, closed by regclosekey.
[[nodiscard]] int32_t regopenkey(regkey* parent, std::string_view name, bool write, regkey** out,
                                 regname how = regname::path);

// Opens the key, creating every missing key of the path on the way (a
// creation needs its parent writable). *created, when given, tells whether
// the last key was made by this call.
[[nodiscard]] int32_t regcreatekey(regkey* parent, std::string_view name, bool write, regkey** out,
                                   bool* created = nullptr, regname how = regname::path);

// Closes a handle (null and the predefined keys are accepted and ignored).
int32_t regclosekey(regkey* key);

// Deletes a subkey of `parent` (opened for writing); a subkey that has
// subkeys of its own is refused with 5, as Windows NT does. Handles still
// open on the deleted key then report 1018.
[[nodiscard]] int32_t regdeletekey(regkey* parent, std::string_view name, regname how = regname::path);

// Reads a value (null or "" names the key's default value). type, when
// given, receives its type. With data null, *size receives the length in
// bytes. Otherwise *size holds the room on entry: when the value is longer,
// nothing is copied, *size receives the length and the result is 234; else
// the value is copied whole and *size receives its length. Texts come as
// they were stored (with the NUL they were given).
[[nodiscard]] int32_t regqueryvalue(regkey* key, const char* name, uint32_t* type, void* data, uint32_t* size);

// Creates or replaces a value with exactly `size` bytes of `data` (the key
// must be open for writing).
[[nodiscard]] int32_t regsetvalue(regkey* key, const char* name, uint32_t type, const void* data, uint32_t size);

// Deletes a value (2 when there is none).
[[nodiscard]] int32_t regdeletevalue(regkey* key, const char* name);

// The name of the subkey at `index` in the enumeration order. *namesize is
// the room in characters (NUL included) on entry and the characters copied
// (without the NUL) on return; 234 when the name does not fit (nothing is
// copied), 259 when index is past the last subkey. The order is fixed when
// index 0 is read and stays while the key's subkeys do not change.
[[nodiscard]] int32_t regenumkey(regkey* key, uint32_t index, char* name, uint32_t* namesize);

// The value at `index`: its name as for regenumkey, then type, data and size
// as for regqueryvalue (each output may be null).
[[nodiscard]] int32_t regenumvalue(regkey* key, uint32_t index, char* name, uint32_t* namesize, uint32_t* type,
                                   void* data, uint32_t* size);

}  // namespace vqplat
