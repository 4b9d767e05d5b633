// A stand-in for the API library: it exports the 39 names that vqlogin
// binds and records every call, one line each, in the file that
// VQTESTAPI_LOG names (nothing is recorded without it). vqut_login accepts
// the password "secret" for any user and grants the access flags of
// VQTESTAPI_ACCESS (default 1); other passwords give -10401. Built without
// vqut_netserverinfo when VQTESTAPI_PARTIAL is defined.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/vqapi32.h"

namespace {

// Writes the name and those arguments that are not null, parted by spaces, as in "vqut_login bob
// secret". A null first argument leaves no gap, so the line alone does not tell which one was
// missing.
void record(const char* name, const char* a = nullptr, const char* b = nullptr) {
  // The variable is read at every call, so a test can turn recording on or move it to another file
  // while the library stays loaded.
  const char* path = std::getenv("VQTESTAPI_LOG");
  if (path == nullptr) return;
  // Append mode keeps the earlier lines, and closing the file after each line lets a test read it
  // at once, with the library still loaded.
  FILE* f = std::fopen(path, "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s", name);
  if (a != nullptr) std::fprintf(f, " %s", a);
  if (b != nullptr) std::fprintf(f, " %s", b);
  std::fprintf(f, "\n");
  std::fclose(f);
}

}  // namespace

extern "C" {

int32_t vqut_setprocname(const char* name) {
  record("vqut_setprocname", name);
  return 0;
}
int32_t vqut_setservernode(const char* name) {
  record("vqut_setservernode", name);
  return 0;
}
int32_t vqut_setdefaultservernode(const char* name) {
  record("vqut_setdefaultservernode", name);
  return 0;
}
int32_t vqut_login(const char* user, const char* password, int32_t* level) {
  // Recorded before the password is checked, so refused logins show up in the log too.
  record("vqut_login", user, password);
  // A null password counts as a wrong one and never reaches strcmp.
  const bool ok = password != nullptr && std::strcmp(password, "secret") == 0;
  const char* access = std::getenv("VQTESTAPI_ACCESS");
  // A refused login sets the level to 0. With VQTESTAPI_ACCESS=3, "secret" gives level 3 and
  // result 0, while "x" gives level 0 and -10401. A value that is not a number becomes 0 through
  // atoi.
  if (level != nullptr) *level = ok ? (access != nullptr ? std::atoi(access) : 1) : 0;
  return ok ? 0 : -10401;
}
int32_t vqut_disconnect(void) {
  record("vqut_disconnect");
  return 0;
}
int32_t vqut_connect(const char* procname) {
  record("vqut_connect", procname);
  return 0;
}
int32_t vqpt_findpoint(char* tag, int32_t* pt) {
  record("vqpt_findpoint", tag);
  // Any tag is found, and always as point 1.
  if (pt) *pt = 1;
  return 0;
}
// Returns success but writes no output, as does every function here that leaves its parameters
// unnamed. The caller reads back what it had in its variables, so a test can rely on the recorded
// call, not on the results.
int32_t vqpt_wildcardsearch(const char*, int32_t, int32_t*, char*, int32_t, int32_t*, int32_t*) {
  record("vqpt_wildcardsearch");
  return 0;
}
int32_t vqpt_nextptwsource(char, int32_t*) {
  record("vqpt_nextptwsource");
  return 0;
}
int32_t vqpt_tag(int32_t, char*, int32_t) {
  record("vqpt_tag");
  return 0;
}
int32_t vqpt_tagpreferred(int32_t, char*, int32_t) {
  record("vqpt_tagpreferred");
  return 0;
}
char* vqut_getprotocolvers(char* text, int32_t) {
  record("vqut_getprotocolvers");
  // Hands back the caller's own buffer with its contents unchanged, so the buffer must already
  // hold a terminated text if the caller prints it.
  return text;
}
int32_t vqpt_descriptor(int32_t, char*, int32_t) {
  record("vqpt_descriptor");
  return 0;
}
int32_t vqpt_pointsource(int32_t, char*) {
  record("vqpt_pointsource");
  return 0;
}
int32_t vqpt_pointtype(int32_t pt, char* type) {
  // record takes only text, so the point number is printed first; 16 bytes hold even the longest,
  // -2147483648, with its terminator.
  char n[16];
  std::snprintf(n, sizeof n, "%d", static_cast<int>(pt));
  record("vqpt_pointtype", n);
  // Every point is of type R. Just one character is written, without a terminator.
  if (type != nullptr) *type = 'R';
  return 0;
}
int32_t vqsn_getsnapshot(int32_t, float*, int32_t*, int32_t*) {
  record("vqsn_getsnapshot");
  return 0;
}
int32_t vqpt_digstate(int32_t, char*, int32_t) {
  record("vqpt_digstate");
  return 0;
}
int32_t vqpt_taglong(int32_t, char*, int32_t) {
  record("vqpt_taglong");
  return 0;
}
int32_t vqpt_exdesc(int32_t, char*, int32_t) {
  record("vqpt_exdesc");
  return 0;
}
int32_t vqpt_rescode(int32_t, int32_t*) {
  record("vqpt_rescode");
  return 0;
}
int32_t vqpt_digpointers(int32_t, int32_t*, int32_t*) {
  record("vqpt_digpointers");
  return 0;
}
int32_t vqpt_scale(int32_t, float*, float*) {
  record("vqpt_scale");
  return 0;
}
int32_t vqpt_engunitstring(int32_t, char*, int32_t) {
  record("vqpt_engunitstring");
  return 0;
}
int32_t vqpt_recordtype(int32_t, int32_t*) {
  record("vqpt_recordtype");
  return 0;
}
int32_t vqpt_typicalvalue(int32_t, float*) {
  record("vqpt_typicalvalue");
  return 0;
}
int32_t vqpt_compspecseng(int32_t, float*, int32_t*, int32_t*) {
  record("vqpt_compspecseng");
  return 0;
}
int32_t vqpt_excspecseng(int32_t, float*, int32_t*, int32_t*) {
  record("vqpt_excspecseng");
  return 0;
}
int32_t vqpt_inprocbits(int32_t, int32_t*, int32_t*, int32_t*) {
  record("vqpt_inprocbits");
  return 0;
}
int32_t vqpt_location(int32_t, int32_t*) {
  record("vqpt_location");
  return 0;
}
int32_t vqpt_squareroot(int32_t, int32_t*) {
  record("vqpt_squareroot");
  return 0;
}
int32_t vqpt_scan(int32_t, int32_t*) {
  record("vqpt_scan");
  return 0;
}
int32_t vqpt_totalspecs(int32_t, int32_t*, float*) {
  record("vqpt_totalspecs");
  return 0;
}
int32_t vqtm_formtime(int32_t, char*, int32_t) {
  record("vqtm_formtime");
  return 0;
}
int32_t vqpt_dates(int32_t, int32_t*, char*, int32_t, int32_t*, char*, int32_t) {
  record("vqpt_dates");
  return 0;
}
// Unlike vqut_disconnect, this records the node name, so the log tells which server was dropped.
int32_t vqut_disconnectnode(const char* name) {
  record("vqut_disconnectnode", name);
  return 0;
}
int32_t vqut_netinfo(char*, int32_t, char*, int32_t, char*, int32_t) {
  record("vqut_netinfo");
  return 0;
}
#ifndef VQTESTAPI_PARTIAL
// In the partial build the library lacks this symbol, so looking it up by name fails while the
// others are still found.
int32_t vqut_netserverinfo(char*, int32_t, char*, int32_t, int32_t*) {
  record("vqut_netserverinfo");
  return 0;
}
#endif
// The node name is not recorded here, so calls for different nodes look the same in the log.
int32_t vqut_netnodeinfo(const char*, int32_t, char*, int32_t, int32_t*) {
  record("vqut_netnodeinfo");
  return 0;
}
int32_t vqlg_putlog(const char* text) {
  // The text is written as it is: a line break inside it would split the record over two lines.
  record("vqlg_putlog", text);
  return 0;
}

}  // extern "C"
