// A block fetch of 10,000 rows (an int32, a double and a 12-byte text each,
// in blocks of 1,000 rows) through vqsql_fetch into a caller's SQLDA,
// against raw socket exchanges of the same bytes with the same loopback
// responder: the type-8 request that forgets the rows, then a type-3
// request and its grid reply per block.
//
// They run in a process of their own (bench/runner.h): the process's
// first connection must be to this responder.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/functions/vqsql.h"
#include "api/functions/vqut.h"
#include "bench/runner.h"
#include "bench/netresponder.h"

namespace {

constexpr int32_t kRows = 10000;
constexpr int32_t kBlockRows = 1000;
constexpr int32_t kBlocks = kRows / kBlockRows;
constexpr int32_t kHandle = 77;

void putbe32(std::string& s, uint32_t v) {
  const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  s.append(b, 4);
}

void putcolumn(std::string& s, const char* name, int32_t type, int32_t size, int32_t rows) {
  s += char(std::strlen(name));
  s += name;
  putbe32(s, uint32_t(type));
  putbe32(s, uint32_t(size));
  putbe32(s, uint32_t(rows));
}

// The grid of block k: version 1, three columns of kBlockRows rows.
std::string block(int32_t k) {
  std::string g(1, '\1');
  putbe32(g, 3);
  putcolumn(g, "ID", 2, 4, kBlockRows);
  for (int32_t i = 0; i < kBlockRows; ++i) putbe32(g, uint32_t(k * kBlockRows + i));
  putcolumn(g, "VALUE", 3, 8, kBlockRows);
  for (int32_t i = 0; i < kBlockRows; ++i) {
    const double d = (k * kBlockRows + i) * 0.5;
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    putbe32(g, uint32_t(bits >> 32));
    putbe32(g, uint32_t(bits));
  }
  putcolumn(g, "NAME", 1, 12, kBlockRows);
  for (int32_t i = 0; i < kBlockRows; ++i) {
    std::string name = "row" + std::to_string(k * kBlockRows + i);
    name.resize(12, '\0');
    g += name;
  }
  return g;
}

const std::vector<std::string>& blocks() {
  static const std::vector<std::string>* b = [] {
    auto* v = new std::vector<std::string>;
    for (int32_t k = 0; k < kBlocks; ++k) v->push_back(block(k));
    return v;
  }();
  return *b;
}

int32_t le32at(const char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The statement requests of the benchmark: a new statement (type 30), a
// block (type 3, extra = its index) and forgetting the rows (type 8).
bool sqlrequest(int fd, int16_t code, const char* buf, int16_t len) {
  using R = vqbench::Responder;
  if (len < 12 || (code != 24 && code != 25 && code != 27)) return false;
  const int32_t type = le32at(buf + 4);
  if (code == 25 && type == 30) {
    std::string g(1, '\1');
    putbe32(g, 1);
    putcolumn(g, "", 2, 4, 2);
    putbe32(g, kHandle);
    putbe32(g, 1);
    return R::sendxreply(fd, g);
  }
  if (code == 24 && type == 3) {
    const int32_t k = le32at(buf + 12);
    if (k < 0 || k >= kBlocks) return false;
    return R::sendxreply(fd, blocks()[size_t(k)], kBlocks);
  }
  if (code == 27 && type == 8) {
    const std::string m = R::frame(0, "");
    return ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size());
  }
  return false;
}

vqbench::Responder& responder() {
  static vqbench::Responder* r = [] {
    auto* made = new vqbench::Responder(3);
    made->hook = sqlrequest;
    return made;
  }();
  return *r;
}

void BM_VqsqlFetch10000(benchmark::State& state) {
  vqbench::writeclientconfig(responder().port());
  if (vqut_connect("bench") != 0) {
    state.SkipWithError("vqut_connect failed");
    return;
  }
  VQsqlstmt* stmt = vqsql_new_stmt(0);
  SQLDA* da = vqsql_new_sqlda(3);
  if (stmt == nullptr || da == nullptr) {
    state.SkipWithError("no statement");
    return;
  }
  int32_t id = 0;
  double value = 0;
  char name[12];
  void* data[3] = {&id, &value, name};
  const int16_t types[3] = {2, 3, 1}, sizes[3] = {4, 8, 12};
  da->used = 3;
  for (int i = 0; i < 3; ++i) {
    da->item[i].type = types[i];
    da->item[i].size = sizes[i];
    std::memcpy(da->item[i].data, &data[i], sizeof data[i]);
  }
  for (auto _ : state) {
    if (vqsql_clear_data(stmt) != 0) {
      state.SkipWithError("vqsql_clear_data failed");
      break;
    }
    int32_t n = 0, r;
    int64_t sum = 0;
    while ((r = vqsql_fetch(stmt, da)) == 0) {
      sum += id;
      ++n;
    }
    if (r != 100 || n != kRows || sum != int64_t(kRows) * (kRows - 1) / 2) {
      state.SkipWithError("the fetch lost rows");
      break;
    }
    benchmark::DoNotOptimize(value);
    benchmark::DoNotOptimize(name);
  }
  vqsql_free_sqlda(da);
  vqut_disconnect();
}

std::string le32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

void BM_RawFetch10000(benchmark::State& state) {
  const int fd = vqbench::rawconnect(responder().port());
  if (fd < 0) {
    state.SkipWithError("connect failed");
    return;
  }
  using R = vqbench::Responder;
  // Type 8 with the empty grid (version 1, no columns) as its data.
  const std::string clear = R::frame(27, le32(8) + le32(kHandle) + le32(5) + le32(0) + std::string("\1\0\0\0\0", 5));
  std::vector<std::string> fetches;
  for (int32_t k = 0; k < kBlocks; ++k) fetches.push_back(R::frame(24, le32(3) + le32(kHandle) + le32(k)));
  std::string reply;
  char status[4];
  for (auto _ : state) {
    bool ok = ::send(fd, clear.data(), clear.size(), MSG_NOSIGNAL) == ssize_t(clear.size()) &&
              vqbench::readreply(fd, status, 4);
    for (const std::string& m : fetches)
      ok = ok && ::send(fd, m.data(), m.size(), MSG_NOSIGNAL) == ssize_t(m.size()) && vqbench::readxreply(fd, reply);
    if (!ok) {
      state.SkipWithError("reply lost");
      break;
    }
    benchmark::DoNotOptimize(reply.data());
  }
  ::close(fd);
}

const bool registered = vqbench::ownprocess(
    "sqlfetch", {{"BM_VqsqlFetch10000", BM_VqsqlFetch10000}, {"BM_RawFetch10000", BM_RawFetch10000}});

}  // namespace
