// Arbitrary reply bytes from a server, fed to the classic reply unpackers
// through the real transport (one end of a socket pair is the "server").
//
// The first input byte chooses the request, the second the server's
// protocol version; the rest is what the server sends back before it closes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "api/runtime/apicomm.h"
#include "api/runtime/netclassic.h"
#include "fuzz/replypeer.h"

// Only crashes and sanitizer reports count: the results of the calls are not
// looked at.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VQnode* node = fuzzpeer::node();
  if (size < 2) return 0;
  fuzzpeer::Reply peer(data + 2, size - 2);
  if (!peer.ok()) return 0;
  std::memcpy(node->protocolvers, data[1] & 1 ? "00010008" : "00011008", 9);
  settaglength(data[1] & 2 ? 13 : 81);
  setcurrentnode(node);

  unsigned char rec[4096] = {};
  int32_t count = 0, point = 0, a = 0, b = 0, c = 0;
  int32_t pts[36] = {1, 2, 3}, sts[36], ts[36], errs[36];
  float vals[36];
  VQsnaprec snaps[4] = {{1, 1.0f, 0, 0}, {2, 2.0f, 0, 0}, {3, 3.0f, 0, 0}, {4, 4.0f, 0, 0}};
  switch (data[0] % 18) {
    case 0: (void)netupdates(&count, rec); break;
    case 1: netgetpointrec(1 + (data[1] >> 4), rec); break;
    case 2: (void)netnextptwsource(1, 'R', rec); break;
    case 3: (void)netputsnapshots32(4, snaps); break;
    case 4: (void)netputsnapshots(4, snaps); break;
    case 5: (void)netfindpoint("TAG", &point); break;
    case 6: (void)netgetsnapshot(1, vals, sts, ts, errs); break;
    case 7: (void)netgetsnapshots(pts, vals, sts, ts, errs, 3); break;
    case 8: (void)netevmestablish(3, pts); break;
    case 9:
      count = 3;
      (void)netevmdisestablish(&count, pts);
      break;
    case 10: (void)netevmexceptions(&count, pts, vals, sts, ts); break;
    case 11:
      std::memset(rec, 0, 4 * 84);
      (void)netdigstates(4, 1, 1, rec);
      break;
    case 12: (void)netwildcardsearch(rec); break;
    case 13: (void)netservertime(&point); break;
    case 14: {
      std::vector<unsigned char> ev(4092, 0);
      netputint32(ev.data() + 28, 10);
      (void)netaddevent(ev.data());
      break;
    }
    case 15: (void)netlogin("user", "password", &point); break;
    case 16: (void)netrequest11("text", &a, &b, &c); break;
    default: {
      char version[9];
      (void)netprotocolvers("fuzz", 14, version);
      break;
    }
  }
  return 0;
}
