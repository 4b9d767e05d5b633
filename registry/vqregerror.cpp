/*
 * Looks up message texts by number and keeps one process-wide last-error text in a fixed buffer.
 * The registry code takes a text from regtext, formats it and stores it; VQRegGetLastErrorMessage
 * later copies it to the caller. A new text overwrites the old one, so it has to be fetched before
 * the next failure.
 */
#include "registry/vqregerror.h"

#include <cstring>

#include "include/vqreg.h"

namespace vqreg {

namespace {

// A text's id is its position plus 1, so id 7 is kTexts[6]. New texts go at the end, because
// inserting one would shift the numbers that callers use.
const char* const kTexts[] = {
    "Unable to open or create SDK registry key",
    "Unable to open or create SDK version registry key",
    "Unable to open or create VE-VEV ServerHandles registry key",
    "Unable to open or create VE-VEV ServerAliases registry key",
    "Unable to open or create VE-VEV PathAliases registry key",
    "Valid vqlogin.ini file not found",
    "Error %d adding server %s to registry",
    "Error adding server %s to memory table",
    "Attempt to add duplicate server handle %s",
    "Attempt to add duplicate server alias %s",
    "Error %d adding server alias %s to registry",
    "Unable to open ServerHandles registry key: %s",
    "Unable to open ServerAliases registry key: %s",
    "Unable to find ServerAliases handle subkey",
    "Unable to find ServerHandles subkey %s for server handle %s",
    "Unable to add duplicate server handle, %s, to memory table.",
    "Unable to obtain serverID from server %s",
    "Unable to open or create VE-VEV DefaultUsers key",
    "Unable to open PathAliases registry key: %s ",
    "Unable to open DefaultUsers registry key: %s ",
    "Unable to find PathAliases handle subkey ",
    "Unable to find DefaultUsers handle subkey ",
    "Attempt to add duplicate path alias %s ",
    "Attempt to add duplicate default user for handle %s ",
    "Error %d adding path alias %s to registry ",
    "Error %d adding default user for handle %s to registry ",
    "Unable to open or create SDK ServerTypes registry key ",
    "Unable to open ServerTypes registry key: %s",
    "Attempt to add duplicate server type %s ",
    "Error %d adding server type %s to registry ",
    "Unable to find ServerType clsid subkey",
    "Unable to add the standard server types to the registry.  This may be due to permission problems.  Try "
    "again logged in as a user with write permission to HKEY_LOCAL_MACHINE.",
};

constexpr size_t kLastErrorMax = 259;

// No lock, by design: a reader racing a writer may see a mixed text, but
// byte 259 is never anything but NUL, so no reader runs past the end.
char lasterror[kLastErrorMax + 1];

}  // namespace

const char* regtext(int id) {
  if (id < 1 || id > static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return "";
  return kTexts[id - 1];
}

void SetLastErrorMessage(const char* text) {
  // A null text clears the message. A text of 300 characters is cut to 259, with the NUL at index
  // 259.
  const size_t n = text ? strnlen(text, kLastErrorMax) : 0;
  if (n > 0) std::memcpy(lasterror, text, n);
  lasterror[n] = '\0';
}

}  // namespace vqreg

int VQRegGetLastErrorMessage(char* buffer, int* length) {
  if (length == nullptr) return 108;
  // Rules out a capacity of 0 or less, for which *length - 1 would turn into a huge size_t below.
  if (buffer == nullptr || *length < 1) {
    *length = 0;
    return 108;
  }
  const size_t stored = strnlen(vqreg::lasterror, vqreg::kLastErrorMax);
  if (stored == 0) {
    buffer[0] = '\0';
    *length = 0;
    return 108;
  }
  // *length comes in as the capacity with the NUL and goes out as the count without it, so callers
  // set it again before each call. With 20 characters stored and *length 10, n is 9 and the NUL
  // goes to buffer[9].
  const size_t n = stored < static_cast<size_t>(*length - 1) ? stored : static_cast<size_t>(*length - 1);
  std::memcpy(buffer, vqreg::lasterror, n);
  buffer[n] = '\0';
  *length = static_cast<int>(n);
  return 0;
}
