// The SQL statement functions: one client object per server statement, and
// every exchange an extended grid request identified by its request type
// and the statement's server handle.
//
// A handle is the object's address. The process keeps the set of live
// statements, so that a freed or never-made handle is refused without its
// memory being read. Statements keep no lock of their own: one thread at a
// time may use a statement, and one request runs at a time per process. A
// fetch of a row the statement already holds touches nothing else, and
// takes no turn of the process (fetchheldrow).
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/base/apicodes.h"
#include "api/functions/vqlg.h"
#include "api/functions/vqsql.h"
#include "api/functions/vqsqlinternal.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/vqxgrid.h"
#include "classes/vqcodes.h"
#include "classes/vqgrid.h"
#include "platform/apiturn.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kMagic = 0x1301c59;
constexpr int32_t kNoRows = 100;
constexpr int32_t kOutside = vqcode::gridrange;

// Request types of the statement requests.
constexpr int32_t kTypeOpen = 0;
constexpr int32_t kTypePrepare = 1;
constexpr int32_t kTypeExecute = 2;
constexpr int32_t kTypeFetch = 3;
constexpr int32_t kTypeFree = 4;
constexpr int32_t kTypeInfo = 5;
constexpr int32_t kTypeError = 6;
constexpr int32_t kTypeTimestep = 7;
constexpr int32_t kTypeClearData = 8;
constexpr int32_t kTypeClearStmt = 9;
constexpr int32_t kTypeOptions = 12;
constexpr int32_t kTypeTagsize = 17;
constexpr int32_t kTypeTimeout = 18;
constexpr int32_t kTypeNew = 30;

// Statement text rows carry at most this many characters.
constexpr size_t kTextRow = 256;

struct Livestatements {
  std::mutex lock;
  std::unordered_set<const VQsqlstmt*> set;
};

// Built on first use and never destroyed, so that a statement freed while
// the process exits still finds it.
Livestatements& live() {
  static Livestatements* l = new Livestatements;
  return *l;
}

// Statements destroyed so far in the process.
std::atomic<uint64_t> destroyed{0};

// The last result of vqsql_new_stmt.
int32_t newstatus = 0;

// The grid of the requests that carry no data; its version is set for each
// statement before it is sent.
VQgrid& emptygrid() {
  static VQgrid* g = new VQgrid;
  return *g;
}

const VQgrid& emptyfor(const VQsqlstmt* s) {
  VQgrid& g = emptygrid();
  g.setversion(s->version);
  return g;
}

void destroy(VQsqlstmt* s) {
  {
    Livestatements& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    l.set.erase(s);
    destroyed.fetch_add(1, std::memory_order_release);
  }
  s->magic = 0;
  delete s->result;
  delete s->params;
  vqsql_free_sqlda(s->boundcolumns);
  vqsql_free_sqlda(s->boundparams);
  delete s;
}

int32_t transact(VQsqlstmt* s, int32_t type, VQgrid& in, VQgrid* out) {
  in.setversion(s->version);
  return gridtransact(type, s->handle, in, out, 0, nullptr);
}

int32_t command(VQsqlstmt* s, int32_t type, VQgrid& grid) {
  grid.setversion(s->version);
  return gridcommand(type, s->handle, grid);
}

int32_t emptycommand(VQsqlstmt* s, int32_t type) { return gridcommand(type, s->handle, emptyfor(s)); }

// Row 0, column 0 of a reply into *out.
int32_t firstint(const VQgrid& reply, int32_t* out) {
  int32_t v = 0, status = 0;
  const int32_t r = reply.getint(0, 0, v, status).code();
  if (r == 0) *out = v;
  return r;
}

// Time step and time-out: the request's reply read into *out; every result
// becomes the statement's last status.
int32_t getsetting(VQsqlstmt* stmt, int32_t type, int32_t* out) {
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  if (out == nullptr) return vqcode::badpointer;
  VQgrid reply;
  VQgrid& empty = emptygrid();
  s->laststatus = transact(s, type, empty, &reply);
  if (s->laststatus != 0) return s->laststatus;
  s->laststatus = firstint(reply, out);
  return s->laststatus;
}

// A grid of int32 columns holding the values in row 0; the first failing
// result of defining and filling it.
int32_t intgrid(VQgrid& grid, const std::vector<int32_t>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const int32_t c = static_cast<int32_t>(i);
    int32_t r = grid.setcolinfo(c, nullptr, 2, 4).code();
    if (r < 0) return r;
    r = grid.putint(0, c, values[i]).code();
    if (r < 0) return r;
  }
  return 0;
}

// Fetches block `index` into the result grid.
int32_t fetchblock(VQsqlstmt* s, int32_t index) {
  int32_t blocks = s->blocks;
  const int32_t r = sqlgridrequest(s, kTypeFetch, s->result, index, &blocks);
  if (r != 0) return r;
  s->blocks = blocks;
  s->block = index;
  s->flags |= kBlockHeld;
  return 0;
}

// A cell of the column's own type and size into a caller's buffer: a
// number copied as it is, a text as the conversion copies one of its size.
// False, with nothing written, for any other cell: the conversion's.
inline bool copycell(const VQcolumn& column, const char* cell, void* data, int16_t size, int16_t type, int32_t* r) {
  if (type != column.type() || size != column.size()) return false;
  if (type == 1) {
    *r = sqlsametext(data, size, cell);
    return true;
  }
  if (type < 2 || type > 5) return false;
  // Copies of a known size, which the compiler makes single moves.
  switch (size) {
    case 1: std::memcpy(data, cell, 1); break;
    case 2: std::memcpy(data, cell, 2); break;
    case 4: std::memcpy(data, cell, 4); break;
    case 8: std::memcpy(data, cell, 8); break;
    default: std::memcpy(data, cell, static_cast<size_t>(size)); break;
  }
  *r = 0;
  return true;
}

// Cell (row, i) of a grid converted into a caller's buffer.
inline int32_t convertcell(const VQgrid& grid, int32_t row, int32_t i, void* data, int16_t size, int16_t type) {
  const VQcolumn* column = grid.column(i);
  if (column == nullptr) return vqapicode::sqlbadindex;
  const char* cell = column->cellptr(row);
  if (cell == nullptr) {
    // A string column of data size 0 holds no bytes: an empty text.
    static const char nothing[1] = {};
    if (column->type() != 1 || column->size() != 0) return vqapicode::sqlbadconversion;
    cell = nothing;
  }
  int32_t r = 0;
  if (copycell(*column, cell, data, size, type, &r)) return r;
  return vqsql_da_convert(data, size, type, cell, static_cast<int16_t>(column->size()),
                          static_cast<int16_t>(column->type()));
}

// The next row of the block held into the items of da, when every item
// wanted is a cell of its column's own type and size (copycell): it then
// reads and writes only the statement and the caller's buffers, which one
// thread at a time uses, and no turn of the process is needed. False for a
// row the general path hands out (no block or row held, another item); the
// items written so far it writes again the same.
bool fetchheldrow(VQsqlstmt* s, SQLDA* da, int32_t* result) {
  if ((s->flags & kBlockHeld) == 0 || da == nullptr) return false;
  const VQgrid& grid = *s->result;
  const int32_t row = s->row;
  if (row < 0 || row >= grid.numrows()) return false;
  int32_t first = 0;
  const int32_t n = sqldaitems(da);
  for (int32_t i = 0; i < n; ++i) {
    SQLVAR* item = sqldaitem(da, i);
    void* data = sqldadata(item);
    if (data == nullptr) continue;
    const VQcolumn* column = grid.column(i);
    const char* cell = column != nullptr ? column->cellptr(row) : nullptr;
    int32_t r = 0;
    if (cell == nullptr || !copycell(*column, cell, data, item->size, item->type, &r)) return false;
    // A conversion refused marks its item, which the general path does.
    if (r == vqapicode::sqlbadconversion) return false;
    if (r != 0 && first == 0) first = r;
  }
  s->row = row + 1;
  *result = first;
  return true;
}

}  // namespace

VQsqlstmt* vqsqllive(VQsqlstmt* stmt) {
  if (stmt == nullptr) return nullptr;
  // A fetch checks its handle once per row: the thread's last statement
  // found live stays known until any statement is destroyed.
  thread_local const VQsqlstmt* known = nullptr;
  thread_local uint64_t knownat = 0;
  const uint64_t now = destroyed.load(std::memory_order_acquire);
  if (stmt == known && knownat == now) return stmt;
  Livestatements& l = live();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.set.count(stmt) == 0 || stmt->magic != kMagic) return nullptr;
  known = stmt;
  knownat = now;
  return stmt;
}

int32_t sqlgridrequest(VQsqlstmt* s, int32_t type, VQgrid* grid, int32_t extra, int32_t* extraout) {
  return gridrequest(type, s->handle, grid, extra, extraout);
}

VQ_EXPORT VQsqlstmt* vqsql_new_stmt(int32_t argument) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = new (std::nothrow) VQsqlstmt;
  if (s != nullptr) {
    s->result = new (std::nothrow) VQgrid;
    s->params = new (std::nothrow) VQgrid;
  }
  if (s == nullptr || s->result == nullptr || s->params == nullptr) {
    if (s != nullptr) destroy(s);
    newstatus = vqapicode::sqlnomemory;
    return nullptr;
  }
  // Type 30 carries one raw data byte; a server that does not know it is
  // asked with type 0 and no data.
  VQgrid reply;
  int32_t r = sendgriddata(vqx::kCodeTransact, kTypeNew, argument, std::vector<uint8_t>{1}, 0);
  if (r == vqnet::done) {
    r = vqnetread();
    r = r == vqnet::transferred ? vqx::gridreply(&reply, nullptr) : r;
  }
  if (r == vqcode::unsupported || r == vqapicode::notimplemented)
    r = gridrequest(kTypeOpen, argument, &reply, 0, nullptr);
  if (r == 0) r = firstint(reply, &s->handle);
  if (r != 0) {
    destroy(s);
    newstatus = r;
    return nullptr;
  }
  int32_t version = 0, status = 0;
  s->version = reply.getint(1, 0, version, status).code() == 0 && version > 0 ? 1 : 0;
  s->magic = kMagic;
  {
    Livestatements& l = live();
    std::lock_guard<std::mutex> g(l.lock);
    try {
      l.set.insert(s);
    } catch (const std::bad_alloc&) {
      r = vqapicode::sqlnomemory;
    }
  }
  newstatus = r;
  if (r != 0) {
    destroy(s);
    return nullptr;
  }
  return s;
}

VQ_EXPORT int32_t vqsql_free_stmt(VQsqlstmt* stmt) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  const int32_t r = emptycommand(s, kTypeFree);
  destroy(s);
  return r;
}

VQ_EXPORT int32_t vqsql_prepare(VQsqlstmt* stmt, const char* text) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  if (text == nullptr) return s->laststatus = vqcode::badpointer;
  // The text goes as written, in rows of one string column; the last row
  // holds the remainder. An empty text is a column of size 0 and no rows.
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(INT32_MAX)) return s->laststatus = vqapicode::sqlnomemory;
  VQgrid grid;
  const int32_t width = static_cast<int32_t>(length < kTextRow ? length : kTextRow);
  int32_t r = grid.setcolinfo(0, nullptr, 1, width).code();
  for (size_t at = 0, row = 0; r >= 0 && at < length; at += kTextRow, ++row) {
    const size_t n = length - at < kTextRow ? length - at : kTextRow;
    r = grid.putstring(static_cast<int32_t>(row), 0, text + at, static_cast<int32_t>(n)).code();
  }
  if (r < 0) return s->laststatus = r;
  s->laststatus = transact(s, kTypePrepare, grid, s->result);
  return s->laststatus;
}

VQ_EXPORT int32_t vqsql_execute(VQsqlstmt* stmt, SQLDA* params) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr || s->laststatus < 0) return vqapicode::sqlbadhandle;
  VQgrid grid;
  s->laststatus = vqsql_sqlda2grid(params != nullptr ? params : s->boundparams, &grid);
  if (s->laststatus != 0) return s->laststatus;
  s->laststatus = command(s, kTypeExecute, grid);
  return s->laststatus;
}

VQ_EXPORT int32_t vqsql_fetch(VQsqlstmt* stmt, SQLDA* columns) {
  if (VQsqlstmt* held = vqsqllive(stmt)) {
    int32_t result = 0;
    if (fetchheldrow(held, columns != nullptr ? columns : held->boundcolumns, &result)) return result;
  }
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  bool need = (s->flags & kBlockHeld) == 0;
  int32_t next = s->block;
  if (!need && s->row >= s->result->numrows()) {
    ++next;
    need = next < s->blocks;
  }
  if (need) {
    // A failed request leaves the block index where it was, so that the
    // next fetch asks for the same block again instead of skipping it.
    const int32_t r = fetchblock(s, next);
    if (r != 0) return r;
    s->row = 0;
  }
  SQLDA* da = columns != nullptr ? columns : s->boundcolumns;
  if (s->row >= s->result->numrows()) {
    s->row = 0;
    s->block = 0;
    s->blocks = 0;
    return kNoRows;
  }
  int32_t result = 0;
  // The row and its grid are read once: a cell written into a caller's
  // buffer could, as far as the compiler knows, change the statement.
  const VQgrid& grid = *s->result;
  const int32_t row = s->row;
  if (da != nullptr) {
    const int32_t n = sqldaitems(da);
    for (int32_t i = 0; i < n; ++i) {
      SQLVAR* item = sqldaitem(da, i);
      void* data = sqldadata(item);
      if (data == nullptr) continue;
      const int32_t r = convertcell(grid, row, i, data, item->size, item->type);
      if (r == vqapicode::sqlbadconversion) item->type = 0;
      if (r != 0 && result == 0) result = r;
    }
  }
  s->row = row + 1;
  return result;
}

VQ_EXPORT int32_t vqsql_reset(VQsqlstmt* stmt, int32_t row) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  if (row < 0) return s->row;
  const int32_t rows = s->result->numrows();
  if (s->blocks > 1) {
    int32_t total = 0;
    const int32_t r = vqsql_get_info(s, nullptr, nullptr, &total, nullptr, nullptr, nullptr, nullptr);
    if (r != 0) return r;
    if (row < total) {
      const int32_t d = s->block == s->blocks - 1 ? (total - rows) / (s->blocks - 1) : rows;
      if (d != 0) {
        const int32_t want = row / d;
        if (want != s->block) {
          const int32_t f = fetchblock(s, want);
          if (f != 0) return f;
        }
        s->row = row % d;
        return 0;
      }
    }
    return kOutside;
  }
  if (row < rows) {
    s->row = row;
    return 0;
  }
  return kOutside;
}

VQ_EXPORT int32_t vqsql_outgrid(VQsqlstmt* stmt) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  return s == nullptr ? 0 : s->row;
}

VQ_EXPORT int32_t vqsql_getdata(VQsqlstmt* stmt, int32_t column, int16_t type, int16_t size, void* data) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  if (column < 0 || column >= s->result->numcols()) return vqapicode::sqlbadindex;
  if (s->row == 0 || s->row > s->result->numrows()) return kNoRows;
  // The conversion refuses a NULL buffer, but a cell of the item's own type
  // and size is copied without it.
  if (data == nullptr) return vqcode::badpointer;
  return convertcell(*s->result, s->row - 1, column, data, size, type);
}

VQ_EXPORT int32_t vqsql_clear_data(VQsqlstmt* stmt) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  const int32_t r = emptycommand(s, kTypeClearData);
  s->result->clearrows();
  s->flags &= ~kBlockHeld;
  s->block = 0;
  s->blocks = 0;
  s->laststatus = 0;
  return r;
}

VQ_EXPORT int32_t vqsql_clear_stmt(VQsqlstmt* stmt) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  const int32_t r = emptycommand(s, kTypeClearStmt);
  s->block = 0;
  s->blocks = 0;
  s->laststatus = 0;
  (void)s->result->setnumcols(0);  // no columns is always possible
  s->flags &= ~(kBlockHeld | kParamsDescribed);
  vqsql_free_sqlda(s->boundcolumns);
  vqsql_free_sqlda(s->boundparams);
  s->boundcolumns = nullptr;
  s->boundparams = nullptr;
  (void)s->params->setnumcols(0);  // no columns is always possible
  return r;
}

VQ_EXPORT int32_t vqsql_get_info(VQsqlstmt* stmt, int32_t* info16, int32_t* info17, int32_t* total, int32_t* info19,
                                 int32_t* info20, int32_t counters[16], int32_t* info21) {
  const vqplat::apiturn turn;
  if (stmt == nullptr) return newstatus;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  VQgrid reply;
  int32_t r = sqlgridrequest(s, kTypeInfo, &reply);
  if (r != 0) return r;
  int32_t status = 0;
  if (counters != nullptr) {
    for (int32_t i = 0; i < 16; ++i) {
      r = reply.getint(i, 0, counters[i], status).code();
      if (r < 0) return r;
    }
  }
  int32_t* const rows[] = {info16, info17, total, info19, info20, info21};
  for (int32_t k = 0; k < 6; ++k) {
    if (rows[k] == nullptr) continue;
    r = reply.getint(16 + k, 0, *rows[k], status).code();
    if (r != 0) return r;
  }
  return 0;
}

VQ_EXPORT char* vqsql_error(VQsqlstmt* stmt, char* buf, int32_t len) {
  const vqplat::apiturn turn;
  if (buf == nullptr || len < 1) return buf;
  auto put = [&](const char* text) {
    const size_t n = std::strlen(text);
    const size_t room = static_cast<size_t>(len) - 1;
    const size_t copied = n < room ? n : room;
    std::memcpy(buf, text, copied);
    buf[copied] = '\0';
    return buf;
  };
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return put("Invalid VQ-SQL statement pointer");
  VQgrid reply;
  if (sqlgridrequest(s, kTypeError, &reply) != 0) return put("Network error");
  char text[vqgridmaxstring + 1];
  int32_t status = 0;
  if (reply.getstring(0, 0, text, 0, status).code() != 0) return put("Grid error");
  return put(text);
}

VQ_EXPORT int32_t vqsql_set_options(VQsqlstmt* stmt, int32_t options) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  VQgrid grid;
  const int32_t r = intgrid(grid, {options});
  if (r != 0) return r;
  return command(s, kTypeOptions, grid);
}

VQ_EXPORT int32_t vqsql_get_timestep(VQsqlstmt* stmt, int32_t* step) {
  const vqplat::apiturn turn;
  return getsetting(stmt, kTypeTimestep, step);
}

VQ_EXPORT int32_t vqsql_set_timestep(VQsqlstmt* stmt, int32_t step) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  VQgrid grid, reply;
  s->laststatus = intgrid(grid, {step});
  if (s->laststatus != 0) return s->laststatus;
  return transact(s, kTypeTimestep, grid, &reply);
}

VQ_EXPORT int32_t vqsql_get_timeout(VQsqlstmt* stmt, int32_t* timeout) {
  const vqplat::apiturn turn;
  return getsetting(stmt, kTypeTimeout, timeout);
}

VQ_EXPORT int32_t vqsql_set_timeout(VQsqlstmt* stmt, int32_t timeout) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  int32_t value = timeout;
  if (timeout >= 0) {
    if (timeout > netsettings.timeout - 5) {
      // The reply time-out must outlast the server's statement time-out;
      // it stays raised for the process.
      const int64_t raised = static_cast<int64_t>(timeout) + 5;
      netsettings.timeout = raised > INT32_MAX ? INT32_MAX : static_cast<int32_t>(raised);
      const std::string line = "vqsql_set_timeout: specified value of " + std::to_string(timeout) +
                               " seconds forcing VQ-API timeout extension to " + std::to_string(raised);
      vqlg_formputlog(line.c_str(), "VQ-API");
    }
  } else {
    value = netsettings.timeout - 5;
  }
  // The client's clock as the server's int32: the low 32 bits of time().
  const int32_t now = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(vqplat::clockseconds())));
  VQgrid grid, reply;
  s->laststatus = intgrid(grid, {value, now});
  if (s->laststatus != 0) return s->laststatus;
  return transact(s, kTypeTimeout, grid, &reply);
}

VQ_EXPORT int32_t vqsql_get_tagsize(VQsqlstmt* stmt, int32_t* size) {
  const vqplat::apiturn turn;
  VQsqlstmt* s = vqsqllive(stmt);
  if (s == nullptr) return vqapicode::sqlbadhandle;
  if (size == nullptr) return vqcode::badpointer;
  VQgrid reply;
  const int32_t r = sqlgridrequest(s, kTypeTagsize, &reply);
  if (r != 0) return r;
  return firstint(reply, size);
}
