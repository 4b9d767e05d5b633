/*
 * Turns the text of two ini files into the buffering settings, and supplies the small path helpers
 * that the buffer code shares. VQPC.INI gives the home directory, and the client ini file below it
 * gives the rates, sizes, names and login; numbers that could not work are raised to a floor or
 * replaced by a default. The login is kept packed in one string that is erased before a new one is
 * read, and the getters unpack it on demand. Without a home directory the settings cannot be read,
 * while the directory helper falls back to the temporary directory.
 */
#include "buffering/vqbufsettings.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "buffering/vqbufcodes.h"
#include "buffering/vqbufbase.h"
#include "buffering/vqbufrecord.h"
#include "buffering/vqmembuf.h"
#include "platform/file.h"
#include "platform/profile.h"

using namespace vqbufcode;

namespace {

const char* const apibuffer = "APIBUFFER";

// VQPC.INI [VQPC] VQHOME, or "UNKNOWN".
std::string readvqhome() {
  char home[256];
  // A missing key comes back as the text UNKNOWN, which both callers test for, so a VQHOME that
  // really has this value counts as not set.
  vqplat::getprivateprofilestring("VQPC", "VQHOME", "UNKNOWN", home, sizeof home, "vqpc.ini");
  return home;
}

int32_t atleast(int32_t v, int32_t floor) { return v < floor ? floor : v; }

// A ring size from the file; one too small for the header and a record
// takes the default, with a log line when said.
int32_t ringsize(const char* key, int32_t v, int32_t dflt, bool said) {
  if (v >= minringsize()) return v;
  if (!said) return dflt;
  char line[160];
  std::snprintf(line, sizeof line, "APIBUFFER: %s %d is too small for a ring buffer; using %d", key, v, dflt);
  VQbufbase::log(line);
  return dflt;
}

void copycut(char* buffer, const char* bytes, uint32_t n) {
  // The two parts of a login lie side by side with no terminator between them, so the length alone
  // ends the copy. At 79 bytes the terminator lands on the last byte of an 80-byte buffer.
  if (n > 79) n = 79;
  std::memcpy(buffer, bytes, n);
  buffer[n] = '\0';
}

// The kept login is one byte with the user's length, the user, then the
// password: copies the user's part (or the password's) into buffer.
void copylogin(const VQstring& login, char* buffer, bool password) {
  if (buffer == nullptr) return;
  if (login.length() == 0) {
    buffer[0] = '\0';
    return;
  }
  // The length can exceed 127, so the byte is read as unsigned; a signed one would turn negative.
  uint32_t user = static_cast<unsigned char>(login.text()[0]);
  // Keeps the user's part inside the stored bytes; otherwise the unsigned subtraction for the
  // password's length would wrap to a huge count.
  if (user > login.length() - 1) user = login.length() - 1;
  if (password)
    copycut(buffer, login.text() + 1 + user, login.length() - 1 - user);
  else
    copycut(buffer, login.text() + 1, user);
}

}  // namespace

// Computed from a default event, so the minimum follows the record layout: the ring's header, the
// 14 fixed bytes of a record and the form of an empty value.
int32_t minringsize() { return VQMEMBUFHEADER + static_cast<int32_t>(recordlength(VQsrcptevent())); }

void VQbufsettings::forgetlogin() {
  if (login.length() > 0) std::memset(const_cast<char*>(login.text()), 0, login.length());
  login.free();
}

void VQbufsettings::readlogin(const char* path) {
  forgetlogin();
  if (path == nullptr) return;
  char value[255];
  vqplat::getprivateprofilestring(apibuffer, "LOGIN", " ", value, sizeof value, path);
  size_t n = std::strlen(value);
  // The default for a missing key is a single blank, so anything shorter than two characters
  // counts as no login.
  if (n < 2) {
    std::memset(value, 0, sizeof value);
    return;
  }
  // Only the first comma separates, so a password may contain commas but a user name may not:
  // "joe,a,b" gives joe and "a,b". Without a comma the whole value is the user name.
  const char* comma = std::strchr(value, ',');
  size_t user = comma ? static_cast<size_t>(comma - value) : n;
  // n is at most 254, so the user name's length fits its byte.
  char stored[256];
  stored[0] = static_cast<char>(static_cast<unsigned char>(user));
  std::memcpy(stored + 1, value, user);
  size_t password = comma ? n - user - 1 : 0;
  if (comma) std::memcpy(stored + 1 + user, comma + 1, password);
  // For "joe,pw" this is 1 + 3 + 2 = 6 bytes: the length 3, then joepw.
  login.set(static_cast<uint32_t>(1 + user + password), stored);
  std::memset(stored, 0, sizeof stored);
  std::memset(value, 0, sizeof value);
}

void VQbufsettings::getloginuser(char* buffer) const { copylogin(login, buffer, false); }

void VQbufsettings::getloginpassword(char* buffer) const { copylogin(login, buffer, true); }

VQstatus VQbufinisettings::read(bool ringlines) {
  std::string home = readvqhome();
  if (home == "UNKNOWN") return novqpcini;
  if (home.size() > 255 - 12 - 5) return dirtoolong;
  const std::string file = home + "\\DAT\\" + "VQCLIENT.INI";
  const char* f = file.c_str();
  auto num = [&](const char* key, int32_t dflt) { return vqplat::getprivateprofileint(apibuffer, key, dflt, f); };

  sendrate = atleast(num("SENDRATE", 100), 0);
  retryrate = atleast(num("RETRYRATE", 120), 0);
  pauserate = atleast(num("PAUSERATE", 2), 0);
  // The key gives kilobytes; the product is kept within int32.
  int64_t maxbytes = static_cast<int64_t>(num("MAXFILESIZE", 100000)) * 1024;
  // A setting of 2097152 KB is 2147483648 bytes, one more than int32 holds, and becomes
  // 2147483647; a negative setting becomes 0.
  maxfilesize = maxbytes < 0 ? 0 : maxbytes > INT32_MAX ? INT32_MAX : static_cast<int32_t>(maxbytes);
  buf1size = ringsize("BUF1SIZE", num("BUF1SIZE", 32768), 32768, ringlines);
  buf2size = ringsize("BUF2SIZE", num("BUF2SIZE", 32768), 32768, ringlines);
  // The floor is 1 here, not 0, because a cycle limited to no events would take nothing from the
  // primary.
  maxtransferobjs = atleast(num("MAXTRANSFEROBJS", 500), 1);
  buffering = num("BUFFERING", 0);
  dstmismatch = vqplat::getprivateprofileint("VQSERVER", "DSTMISMATCH", 0, f);

  vqplat::getprivateprofilestring(apibuffer, "BUF1NAME", "VQAPINODEBUFFER1MEM", buf1name, sizeof buf1name, f);
  vqplat::getprivateprofilestring(apibuffer, "BUF2NAME", "VQAPINODEBUFFER2MEM", buf2name, sizeof buf2name, f);
  vqplat::getprivateprofilestring(apibuffer, "BUF1MUTEXNAME", "VQAPINODEBUF1MUTEX", buf1mutexname, sizeof buf1mutexname,
                                  f);
  vqplat::getprivateprofilestring(apibuffer, "BUF2MUTEXNAME", "VQAPINODEBUF2MUTEX", buf2mutexname, sizeof buf2mutexname,
                                  f);
  vqplat::getprivateprofilestring(apibuffer, "FILEBUFNAME", "VQAPIFILEBUF", filebufname, sizeof filebufname, f);
  vqplat::getprivateprofilestring(apibuffer, "FILEMUTEXNAME", "VQAPINODEFILEMUTEX", filemutexname, sizeof filemutexname,
                                  f);
  readlogin(f);
  return 0;
}

VQstatus VQdirhelper::gethomedir(char* buffer, int32_t length) {
  std::string home = readvqhome();
  VQstatus result = 0;
  if (home != "UNKNOWN") {
    // The length is tested before 1 is subtracted from it, so the unsigned comparison cannot wrap.
    // A length of 10 takes a path of up to 9 characters.
    if (buffer == nullptr || length < 1 || home.size() > static_cast<size_t>(length) - 1) return dirtoolong;
  } else {
    home = vqplat::tempdirectory();
    if (buffer == nullptr || length < 1 || home.empty() || home.size() > static_cast<size_t>(length) - 1)
      return pathtoosmall;
    // The buffer is still filled in this case, so the caller has a usable path despite the
    // non-zero status; the early returns leave the buffer untouched.
    result = nohomedir;
  }
  std::strncpy(buffer, home.c_str(), static_cast<size_t>(length) - 1);
  // strncpy writes no terminator when the path is exactly length - 1 characters long.
  buffer[length - 1] = '\0';
  return result;
}

char* VQdirhelper::mktemp(char* pathtemplate) {
  if (pathtemplate == nullptr) return nullptr;
  size_t n = std::strlen(pathtemplate);
  if (n < 6 || std::strcmp(pathtemplate + n - 6, "XXXXXX") != 0) return nullptr;
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 gen(seed());
  // The array's size counts its terminating null, so the greatest index is 37 - 2 = 35, the digit
  // 9.
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof letters) - 2);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (size_t i = n - 6; i < n; ++i) pathtemplate[i] = letters[pick(gen)];
    // Any directory entry counts, readable or not.
    if (!vqplat::pathexists(pathtemplate)) return pathtemplate;
  }
  // Puts the template back, so that a failed call leaves a path that can be passed in again.
  std::memcpy(pathtemplate + n - 6, "XXXXXX", 6);
  return nullptr;
}

VQdirhelper& getdirhelper() {
  static VQdirhelper helper;
  return helper;
}

std::string directoryof(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  // The separator is kept so that a file name can be appended directly, as mergetofile does; it
  // gives up when the result is empty.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}
