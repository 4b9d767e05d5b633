// The vqba_ family: the server's batch units, aliases, the point of an
// alias on a unit, and a search that hands out one batch per call.
//
// Every exchange is a grid request of the extended protocol. Grids sent are
// version 0 so that older servers read them; unless said otherwise a grid
// sent has one string column of 80 bytes, and longer texts are cut without
// a NUL. The caches below are per process and unguarded, like the
// connections: one request at a time per process.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "api/base/apicodes.h"
#include "api/functions/vqut.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/vqxgrid.h"
#include "classes/vqcodes.h"
#include "classes/vqgrid.h"
#include "classes/vqstring.h"
#include "include/vqapi32.h"
#include "platform/apiturn.h"
#include "platform/export.h"

namespace {

// Extended request types of the batch subsystem.
constexpr int32_t kTypeAliasPoint = 11;
constexpr int32_t kTypeUnits = 13;
constexpr int32_t kTypeUnitsWithAlias = 14;
constexpr int32_t kTypeAliasesOfUnit = 15;
constexpr int32_t kTypeSearch = 16;

constexpr int32_t kTextColumn = 80;
// The unit list is fetched again after this many seconds.
constexpr int32_t kUnitListAge = 3600;
// The server hands out a search's batches in pages of this many.
constexpr int32_t kSearchPage = 20;

// The name a cache holds before its first fill: no node has it.
const char kNoServer[] = "noserver";

// The current node's name, "" without one.
std::string servername() {
  char name[VQNODENAMEMAX + 2];
  currentnodename(name);
  return name;
}

// A text trimmed of leading and trailing blanks (NULL: empty).
VQstring trimmed(const char* text) {
  VQstring s(text);
  s.trim();
  return s;
}

const char* textof(const VQstring& s) { return s.text() != nullptr ? s.text() : ""; }

// A grid of one string column of 80 bytes holding the texts as its rows.
int32_t textgrid(VQgrid& grid, std::initializer_list<const VQstring*> rows) {
  grid.setversion(0);
  int32_t r = grid.setcolinfo(0, "", 1, kTextColumn);
  if (r != 0) return r;
  int32_t row = 0;
  for (const VQstring* s : rows) {
    r = grid.putstring(row++, 0, textof(*s), static_cast<int32_t>(s->length()));
    if (r < 0) return r;
  }
  return 0;
}

// The string cell into a caller's buffer of len bytes: cut to len - 1, NUL-
// terminated, trailing blanks removed. A buffer that is NULL or shorter
// than 1 byte is not written. 0 or the grid's failure (the buffer empty).
int32_t copycell(const VQgrid& grid, int32_t row, int32_t column, char* buf, int32_t len) {
  if (buf == nullptr || len < 1) return 0;
  buf[0] = '\0';
  if (len == 1) return 0;
  int32_t status = 0;
  // A cell as long as len - 1 comes back without its terminator.
  const int32_t r = grid.getstring(row, column, buf, len - 1, status);
  if (r < 0) {
    buf[0] = '\0';
    return r;
  }
  buf[len - 1] = '\0';
  trimtrailing(buf);
  return 0;
}

// The common tail of the list functions: the count, banotfound for an empty
// list, baindex for an index outside it, else the text of the row.
int32_t listentry(const VQgrid& grid, char* buf, int32_t len, int32_t index, int32_t* count) {
  const int32_t rows = grid.numrows();
  if (count != nullptr) *count = rows;
  if (rows == 0) return vqapicode::banotfound;
  if (index < 0 || index >= rows) return vqapicode::baindex;
  return copycell(grid, index, 0, buf, len);
}

struct UnitList {
  VQgrid grid;
  int32_t filled = 0;
  std::string server = kNoServer;
};

// The cache of an alias or unit asked for, with the server it was asked of.
struct KeyedList {
  VQgrid grid;
  std::string key;
  std::string server = kNoServer;
};

UnitList& unitlist() {
  static UnitList cache;
  return cache;
}

KeyedList& unitswithalias() {
  static KeyedList cache;
  return cache;
}

KeyedList& aliasesofunit() {
  static KeyedList cache;
  return cache;
}

// The lists of an alias or of a unit: answered from the cache for the same
// key (without case) on the same server, else fetched. The grid is emptied
// before the request, so a failed one leaves no other key's or server's
// rows to answer the next call.
int32_t keyedlookup(KeyedList& cache, int32_t type, const char* key, char* buf, int32_t len, int32_t index,
                    int32_t* count) {
  if (key == nullptr || key[0] == '\0') return vqapicode::banotfound;
  const VQstring k = trimmed(key);
  const std::string server = servername();
  if (strcmpnocase(textof(k), cache.key.c_str()) != 0 || strcmpnocase(server.c_str(), cache.server.c_str()) != 0) {
    cache.key = textof(k);
    cache.server = server;
    cache.grid.clearrows();
    VQgrid in;
    int32_t r = textgrid(in, {&k});
    if (r == 0) r = gridtransact(type, 0, in, &cache.grid, 0, nullptr);
    if (r != 0) {
      cache.grid.clearrows();
      return r;
    }
  }
  return listentry(cache.grid, buf, len, index, count);
}

struct Search {
  VQgrid result;
  std::string server = kNoServer;
  bool started = false;
  int32_t row = 0;
};

Search& lastsearch() {
  static Search s;
  return s;
}

// The text of a search mask: up to len bytes or its first NUL, trimmed.
VQstring masktext(const char* text, int32_t len) {
  if (text == nullptr || len <= 0) return VQstring();
  VQstring s(text, static_cast<uint32_t>(strnlen(text, static_cast<size_t>(len))));
  s.trim();
  return s;
}

// The input grid of a new search: three string columns of the callers'
// lengths, three int32 time columns.
int32_t searchgrid(VQgrid& grid, const char* const texts[3], const int32_t lens[3], const int32_t times[3]) {
  grid.setversion(0);
  for (int32_t i = 0; i < 3; ++i) {
    // A string column shorter than 1 byte holds no mask.
    if (lens[i] < 1) return vqcode::gridbadsize;
    int32_t r = grid.setcolinfo(i, "", 1, lens[i]);
    if (r != 0) return r;
  }
  for (int32_t i = 0; i < 3; ++i) {
    int32_t r = grid.setcolinfo(3 + i, "", 4, 4);
    if (r != 0) return r;
  }
  for (int32_t i = 0; i < 3; ++i) {
    const VQstring s = masktext(texts[i], lens[i]);
    int32_t r = grid.putstring(0, i, textof(s), static_cast<int32_t>(s.length()));
    if (r < 0) return r;
  }
  for (int32_t i = 0; i < 3; ++i) {
    int32_t r = grid.putint(0, 3 + i, times[i]);
    if (r < 0) return r;
  }
  return 0;
}

}  // namespace

VQ_EXPORT int32_t vqba_findaliaspoint(const char* alias, const char* unit, int32_t* pt, char* tag, int32_t len) {
  const vqplat::apiturn turn;
  // A short reply leaves no stale output behind.
  if (pt != nullptr) *pt = 0;
  if (tag != nullptr && len >= 1) tag[0] = '\0';
  const VQstring a = trimmed(alias), u = trimmed(unit);
  VQgrid in, out;
  int32_t r = textgrid(in, {&a, &u});
  if (r != 0) return r;
  r = gridtransact(kTypeAliasPoint, 0, in, &out, 0, nullptr);
  if (r != 0) return r;
  r = copycell(out, 0, 0, tag, len);
  if (r != 0) return r;
  int32_t point = 0, status = 0;
  r = out.getint(0, 1, point, status);
  if (r == 0 && pt != nullptr) *pt = point;
  return r;
}

VQ_EXPORT int32_t vqba_getunit(char* buf, int32_t len, int32_t index, int32_t* count) {
  const vqplat::apiturn turn;
  UnitList& cache = unitlist();
  const int32_t now = vqtm_systime();
  const std::string server = servername();
  const int64_t age = static_cast<int64_t>(now) - cache.filled;
  // A clock set back gives a negative age: the list counts as expired.
  if (age > kUnitListAge || age < 0 || strcmpnocase(server.c_str(), cache.server.c_str()) != 0) {
    // Taken before the request: a failed one is not repeated within the
    // hour, and answers with an empty list rather than another server's.
    cache.filled = now;
    cache.server = server;
    const int32_t r = gridrequest(kTypeUnits, 0, &cache.grid, 0, nullptr);
    if (r != 0) {
      cache.grid.clearrows();
      return r;
    }
  }
  return listentry(cache.grid, buf, len, index, count);
}

VQ_EXPORT int32_t vqba_getunitswalias(const char* alias, char* buf, int32_t len, int32_t index, int32_t* count) {
  const vqplat::apiturn turn;
  return keyedlookup(unitswithalias(), kTypeUnitsWithAlias, alias, buf, len, index, count);
}

VQ_EXPORT int32_t vqba_getaliaswunit(const char* unit, char* buf, int32_t len, int32_t index, int32_t* count) {
  const vqplat::apiturn turn;
  return keyedlookup(aliasesofunit(), kTypeAliasesOfUnit, unit, buf, len, index, count);
}

VQ_EXPORT int32_t vqba_search(char* text1, int32_t len1, char* text2, int32_t len2, char* text3, int32_t len3,
                              int32_t* time1, int32_t* time2, int32_t next, int32_t value) {
  const vqplat::apiturn turn;
  Search& s = lastsearch();
  const std::string server = servername();
  // The server keeps the search's state: a continuation belongs to it.
  if (s.started && next != 0 && server != s.server) return vqapicode::basearchserver;

  VQgrid in;
  in.setversion(0);
  if (next == 0) {
    const char* const texts[3] = {text1, text2, text3};
    const int32_t lens[3] = {len1, len2, len3};
    const int32_t times[3] = {time1 != nullptr ? *time1 : 0, time2 != nullptr ? *time2 : 0, value};
    const int32_t r = searchgrid(in, texts, lens, times);
    if (r != 0) return r;
    s.row = 0;
  } else if (s.row == kSearchPage) {
    // A full page was handed out: the server continues its search.
    s.row = 0;
  } else if (s.result.numrows() == 0) {
    return vqapicode::basearchfirst;
  } else if (s.row >= s.result.numrows()) {
    return vqapicode::basearchend;
  }

  if (next == 0 || s.row == 0) {
    s.server = server;
    s.started = true;
    s.result.clearrows();
    const int32_t r = gridtransact(kTypeSearch, 0, in, &s.result, 0, nullptr);
    if (r != 0) return r;
  }

  if (s.result.numrows() == 0) return 1;
  const int32_t row = s.row;
  char* const outs[3] = {text1, text2, text3};
  const int32_t lens[3] = {len1, len2, len3};
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t r = copycell(s.result, row, i, outs[i], lens[i]);
    if (r != 0) return r;
  }
  int32_t t1 = 0, t2 = 0, status = 0;
  int32_t r = s.result.getint(row, 3, t1, status);
  if (r != 0) return r;
  r = s.result.getint(row, 4, t2, status);
  if (r != 0) return r;
  if (time1 != nullptr) *time1 = t1;
  if (time2 != nullptr) *time2 = t2;
  ++s.row;
  return 0;
}
