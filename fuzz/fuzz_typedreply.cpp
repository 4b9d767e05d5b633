// Arbitrary reply bytes from a new server (major 3, build "353") fed to the
// typed read functions through the real transport: whatever the paged
// replies' totals, statuses, page counts, items and continuations hold, the
// functions write nothing outside the caller's areas. Every area is a heap
// block of exactly its size, so the address sanitizer sees any byte past it.
//
// Input: byte 0 the function (0 getsnapshotx, 1 getsnapshotsx, 2
// getarcvaluex, 3 getarcvaluesfilterx with bit 4 times, 4 the same with a
// filter, 5 evmexceptionsx, 6 evmexceptx); byte 1 the byte buffer's size
// (0 to 255, 0 no buffer); byte 2 the count (1 to 16); the rest is what the
// server sends back before it closes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "api/functions/vqarx.h"
#include "api/functions/vqsnx.h"
#include "api/runtime/apicomm.h"
#include "fuzz/replypeer.h"

namespace {

template <typename T>
std::unique_ptr<T[]> block(size_t n) {
  std::unique_ptr<T[]> p(new T[n]);
  std::memset(p.get(), 0x5A, n * sizeof(T));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int fn = data[0] % 7;
  const uint32_t bufsize = data[1];
  const int32_t n = 1 + data[2] % 16;
  VQnode* node = fuzzpeer::node();
  std::memcpy(node->build, "353", 4);
  fuzzpeer::Reply peer(data + 3, size - 3);
  if (!peer.ok()) return 0;
  setcurrentnode(node);

  auto d = block<double>(1);
  auto i = block<int32_t>(1);
  auto status = block<int32_t>(1);
  auto error = block<int32_t>(1);
  auto flags = block<int16_t>(1);
  auto count = block<uint32_t>(1);
  auto bytes = block<char>(bufsize);
  auto points = block<int32_t>(size_t(n));
  auto times = block<VQtimestruct>(size_t(n));
  auto end = block<VQtimestruct>(1);
  for (int32_t k = 0; k < n; ++k) {
    points[k] = k + 1;
    vqtm_setvqtime(&times[k], 900000000 + k, 0.0);
  }
  end[0] = times[0];
  void* buf = bufsize ? bytes.get() : nullptr;
  auto size32 = [&] {
    count[0] = bufsize;
    return count.get();
  };
  auto n32 = block<int32_t>(1);
  switch (fn) {
    case 0: vqsn_getsnapshotx(1, d.get(), i.get(), buf, size32(), status.get(), flags.get(), times.get()); break;
    case 1: {
      n32[0] = n;
      int r = vqsn_getsnapshotsx(points.get(), n32.get(), d.get(), i.get(), buf, size32(), status.get(), flags.get(),
                                 end.get(), error.get(), 0);
      for (int k = 0; k < 64 && (r == 0 || r == -15010); ++k)
        r = vqsn_getsnapshotsx(points.get(), n32.get(), d.get(), i.get(), buf, size32(), status.get(), flags.get(),
                               end.get(), error.get(), k % 3 == 2 ? 2 : 1);
      vqsn_getsnapshotsx(points.get(), n32.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, 9);
      break;
    }
    case 2: vqar_getarcvaluex(1, 1, d.get(), i.get(), buf, size32(), status.get(), flags.get(), times.get()); break;
    case 3:
    case 4: {
      const char* filter = fn == 4 ? "> 1" : nullptr;
      const int32_t mode = fn == 3 ? VQAR_XTIMED : VQAR_XCOMP;
      n32[0] = n;
      int r = vqar_getarcvaluesfilterx(1, mode, n32.get(), d.get(), i.get(), buf, size32(), status.get(), flags.get(),
                                       times.get(), end.get(), filter, 0);
      for (int k = 0; k < 64 && (r == 0 || r == -15010); ++k)
        r = vqar_getarcvaluesfilterx(1, mode, n32.get(), d.get(), i.get(), buf, size32(), status.get(), flags.get(),
                                     times.get(), end.get(), filter, 1);
      vqar_getarcvaluesfilterx(1, mode, n32.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, 9);
      break;
    }
    case 5: {
      auto rec = block<VQxvaluerec>(1);
      rec[0].bvalue = buf;
      rec[0].bsize = bufsize;
      n32[0] = n;
      int32_t point = 0;
      int r = vqsn_evmexceptionsx(n32.get(), &point, rec.get(), 0);
      for (int k = 0; k < 64 && (r == 0 || r == -15010); ++k) {
        rec[0].bsize = bufsize;
        r = vqsn_evmexceptionsx(n32.get(), &point, rec.get(), 1);
      }
      vqsn_evmexceptionsx(n32.get(), &point, rec.get(), 9);
      break;
    }
    default: {
      auto v = block<VARIANT>(1);
      VariantInit(&v[0]);
      n32[0] = n;
      int32_t point = 0, type = 0;
      int r = vqsn_evmexceptx(n32.get(), &point, &type, &v[0], status.get(), flags.get(), end.get(), 0);
      for (int k = 0; k < 64 && r == 0; ++k)
        r = vqsn_evmexceptx(n32.get(), &point, &type, &v[0], status.get(), flags.get(), end.get(), 1);
      VariantClear(&v[0]);
      VQxvaluerec rec{};
      vqsn_evmexceptionsx(n32.get(), &point, &rec, 9);
      break;
    }
  }
  return 0;
}
