// The classic request builders and the point record.
//
// Every length, count and offset of a reply is checked against the bytes
// that arrived before it is used: the message area may hold stale bytes of
// earlier messages behind a short reply.
#include "api/runtime/netclassic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/base/apicodes.h"
#include "api/base/connclock.h"
#include "api/base/timecore.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/netlog.h"
#include "api/runtime/netresult.h"
#include "api/runtime/serverversion.h"
#include "api/runtime/vaxfloat.h"

namespace {

// The offsets taken by putint and getint count from here, behind the 4 bytes that lead each
// message; netmsgbuf.received includes those 4, so one int32 of payload arrives as 8 bytes
// received.
unsigned char* payload() { return netpayload(); }

// Payload bytes of the reply that arrived and belong to it.
int32_t available() { return netavailable(); }

// Send and read one request: vqnet::transferred or vqnet::linkfailed.
int transact() {
  // The reply is read only after a write that went through by both signs, its result and the
  // buffer's transfer status. The result speaks for the transfer alone, so callers still have to
  // look at netmsgcode().
  int rc = vqnetwrite();
  if (!vqnet::transferok(rc) || !vqnet::transferok(netmsgbuf.transferstatus)) return rc;
  return vqnetread();
}

// Reply rule RC on a read reply.
int rcresult() {
  // Code 0 is success and -1 means the real result is the first int32 of the payload; a reply too
  // short to hold it stays -1. Other codes are results themselves.
  const int32_t code = netmsgcode();
  if (code == 0) return vqnet::transferred;
  if (code == -1) return available() >= 4 ? netgetint32(payload()) : -1;
  return code;
}

// Neither helper checks a bound, so a caller compares available() or the received length with the
// offset before it uses getint.
void putint(int off, int32_t v) { netputint32(payload() + off, v); }
int32_t getint(int off) { return netgetint32(payload() + off); }

// ---- Point record -----------------------------------------------------------

struct Field {
  // Each field is size bytes copied unchanged; real marks a 4 byte VAX float that is converted
  // after the copy. The wire is packed where the record is aligned: behind the 2 byte field at 136
  // the next real sits at wire 138 but record 140, and from there the offsets drift apart.
  short rec, wire, size;
  bool real;
};

// Record offset, wire offset, size. The holes between them are zero.
constexpr Field pointfields[] = {
    {0, 0, 4, false},      {4, 4, 4, false},     {8, 8, 4, false},      {12, 12, 4, false},    {16, 16, 10, false},
    {26, 26, 26, false},   {52, 52, 80, false},  {132, 132, 4, true},   {136, 136, 2, false},  {140, 138, 4, true},
    {144, 142, 4, true},   {148, 146, 2, false}, {150, 148, 2, false},  {152, 150, 1, false},  {153, 151, 1, false},
    {156, 152, 20, false}, {176, 172, 2, false}, {178, 174, 2, false},  {180, 176, 2, false},  {182, 178, 2, false},
    {184, 180, 2, false},  {186, 182, 2, false}, {188, 184, 2, false},  {190, 186, 2, false},  {192, 188, 2, false},
    {194, 190, 2, false},  {196, 192, 4, false}, {200, 196, 4, false},  {204, 200, 2, false},  {208, 202, 4, true},
    {212, 206, 4, false},  {216, 210, 4, false}, {220, 214, 8, false},  {228, 222, 4, false},  {232, 226, 8, false},
    {240, 234, 4, false},  {244, 238, 4, false}, {248, 242, 32, false}, {280, 274, 2, false},  {284, 276, 4, false},
    {288, 280, 4, false},  {292, 284, 4, true},  {296, 288, 4, true},   {300, 292, 12, false}, {312, 304, 2, false},
    {316, 306, 8, false},  {324, 314, 8, false}, {412, 402, 1, false},  {414, 404, 2, false},  {416, 406, 4, true},
    {420, 410, 4, true},   {424, 414, 4, false}, {486, 510, 12, false}, {498, 522, 12, false},
};

// The long tag is kept out of the table because it is copied only up to its first NUL. It fills
// the gap there: wire 322 to 401 and record 332 to 411, between the field ending at 324 + 8 and
// the one starting at 412.
constexpr int LONGTAGREC = 332;
constexpr int LONGTAGWIRE = 322;
constexpr int LONGTAGSIZE = 80;

// One entry, the last record fetched. Point 0 means empty, which works because netpointrec refuses
// points below 1 before it looks here. The node name is part of the key, since the same number on
// another server is another point.
struct Pointcache {
  int32_t point = 0;
  char node[65] = "noserver";
  unsigned char record[VQPOINTRECSIZE] = {};
};
Pointcache pointcache;

// Unpacks the wire record of the reply (n bytes of it arrived; the rest
// counts as zero) into rec.
void ingetpointrec(unsigned char* rec, int32_t n) {
  // The zeroed copy lets the loop below read every wire offset even when fewer bytes arrived. n
  // must not be negative; both callers have already required at least VQPOINTRECSIZE bytes.
  unsigned char wire[VQPOINTRECWIRE] = {};
  std::memcpy(wire, payload(), static_cast<size_t>(n < VQPOINTRECWIRE ? n : VQPOINTRECWIRE));
  std::memset(rec, 0, VQPOINTRECSIZE);
  for (const Field& f : pointfields) {
    std::memcpy(rec + f.rec, wire + f.wire, static_cast<size_t>(f.size));
    // The conversion works in place on the record, so it has to follow the copy of the field.
    if (f.real) vaxtoieee(rec + f.rec);
  }
  // The long tag up to its first NUL, padded with NULs.
  const unsigned char* tag = wire + LONGTAGWIRE;
  size_t len = 0;
  while (len < LONGTAGSIZE && tag[len] != 0) ++len;
  // A tag of all 80 bytes leaves no NUL inside its field, so readers of the record must bound it
  // by length.
  std::memcpy(rec + LONGTAGREC, tag, len);
}

// The node name is read at this moment, so call it straight after the reply is unpacked, before
// anything can change the current node.
void fillcache(int32_t point, const unsigned char* rec) {
  pointcache.point = point;
  currentnodename(pointcache.node);
  std::memcpy(pointcache.record, rec, VQPOINTRECSIZE);
}

// ---- Snapshot holds -----------------------------------------------------------

// A builder that failed with a transport failure answers with that result,
// without sending, for 60 seconds.
struct Hold {
  // Starting with a good result means that nothing is held before the first request.
  int last = vqnet::transferred;
  int64_t time = 0;
  // A failure stored at second 100 is answered from memory up to 159, and at 160 the next call
  // sends again. Callers return last directly and not through store, so held answers do not
  // prolong the hold.
  bool held() const { return !vqnet::transferok(last) && connclock_monotonic() - time < 60; }
  int store(int rc) {
    // Every result of a request that was tried goes through here: a good one ends the hold, a
    // failed one restarts the 60 seconds.
    last = rc;
    if (!vqnet::transferok(rc)) time = connclock_monotonic();
    return rc;
  }
};
// Single and multiple reads are held apart, so a failure of one kind does not silence the other.
Hold singlehold;
Hold multihold;

// Unpacks count snapshot records of the reply. False (and the reply code
// -10732) when they could not fit a message.
bool ingetsnapshots(int32_t count, bool old, float* values, int32_t* statuses, int32_t* times, int32_t* errors) {
  // The old format has a 2 byte status, the new one 4 bytes, hence 18 or 20 bytes a record. The 8
  // added below are the 4 leading message bytes and the int32 count.
  const int32_t size = old ? 18 : 20;
  const long nbytes = static_cast<long>(count) * size + 8;
  if (nbytes > VQNETMSGSIZE) {
    if (old)
      netlog("ERROR: ingetsnapshot> nbytes out of range %ld; returned by vqnetread()", nbytes);
    else
      netlog("ERROR: ingetsnapshot32> nbytes out of range %ld; returned by vqnetread()", nbytes);
    setnetmsg(vqnet::unfitreply, netmsglength());
    netmsgbuf.transferstatus = vqnet::transferred;
    return false;
  }
  for (int32_t i = 0; i < count; ++i) {
    // The first 4 bytes of each record are not looked at: results are matched to the caller's
    // points by position alone.
    unsigned char* r = payload() + 4 + i * size;
    values[i] = vaxtoieee(r + 4);
    if (old) {
      statuses[i] = netgetint16(r + 8);
      times[i] = netgetint32(r + 10);
      errors[i] = netgetint32(r + 14);
    } else {
      statuses[i] = netgetint32(r + 8);
      times[i] = netgetint32(r + 12);
      errors[i] = netgetint32(r + 16);
    }
  }
  return true;
}

// Length of a text without its trailing blanks, looking at most max bytes.
size_t trimmedlength(const char* s, size_t max) {
  // The text need not end in NUL as long as max bytes can be read. "AB  " gives 2 and a text of
  // blanks gives 0.
  size_t n = 0;
  while (n < max && s[n]) ++n;
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// A full message carries 126 * 4 + 4 = 508 payload bytes. Establishing and removing cut their
// lists by the same number, which the undo in netevmestablish relies on.
constexpr int EVMCHUNK = 126;

// One message of points for codes 12 and 13.
int sendpoints(int16_t code, int32_t n, const int32_t* points) {
  setnetmsg(code, static_cast<int16_t>(n * 4 + 4));
  putint(0, n);
  std::memcpy(payload() + 4, points, static_cast<size_t>(n) * 4);
  return transact();
}

}  // namespace

// ---- Builders ---------------------------------------------------------------

int netputhomelog(const char* text) {
  // The message is always 78 bytes, so the area is zeroed first to keep remains of earlier
  // messages out of it. A text of 78 bytes or more is cut and goes without a NUL. The reply code
  // is not examined here.
  std::memset(payload(), 0, 78);
  if (text) std::memcpy(payload(), text, std::strlen(text) < 78 ? std::strlen(text) : 78);
  setnetmsg(0, 78);
  return transact();
}

// The filter is remembered in the node. A NULL argument keeps the remembered part, so three NULLs
// repeat the last sign-up, as netupdates does.
int netsignupupdates(const char* pointsource, const int32_t* value, const int32_t* value2) {
  (void)firstconnection();  // without a node the next line fails
  VQnode* n = updatesfilter();
  if (n == nullptr) return vqnet::linkfailed;
  if (pointsource) n->filtersource = *pointsource;
  if (value) n->filtervalue = *value;
  if (value2) n->filtervalue2 = *value2;
  const unsigned char source = static_cast<unsigned char>(n->filtersource);
  // An empty request signs up without a filter: for servers of the old format, or when the source
  // is no plain ASCII character and the value is -1.
  if (oldstatusformat() || ((source == 0 || source > 127) && n->filtervalue == -1)) {
    setnetmsg(1, 0);
  } else {
    std::memset(payload(), 0, 8);
    putint(0, n->filtervalue);
    payload()[4] = static_cast<unsigned char>(n->filtersource);
    // The second value travels in two bytes, low byte first: 0x1234 puts 0x34 at offset 5 and 0x12
    // at 6. Byte 7 stays zero, and higher bits are dropped.
    payload()[5] = static_cast<unsigned char>(n->filtervalue2 & 0xFF);
    payload()[6] = static_cast<unsigned char>((n->filtervalue2 >> 8) & 0xFF);
    setnetmsg(1, 8);
  }
  return transact();
}

int netupdates(int32_t* count, unsigned char* records) {
  // Every poll empties the point cache, whatever its outcome, so a record is reused only between
  // two polls and a changed point is fetched anew.
  pointcache.point = 0;
  *count = 0;
  setnetmsg(2, 0);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  // The server no longer counts this client as signed up, so the remembered filter is sent again.
  // The caller then gets the result of the sign-up with a count of 0, and records can come with a
  // later poll.
  if (code == vqapicode::notsignedup) return netsignupupdates(nullptr, nullptr, nullptr);
  if (code != 0) return rcresult();
  if (available() < 4) return vqnet::badcount;
  const int32_t n = getint(0);
  // The caller's buffer must hold 25 records of 20 bytes, 500 in all, because no size is passed
  // in.
  if (n < 0 || n > 25 || available() < 4 + n * 20) return vqnet::badcount;
  std::memcpy(records, payload() + 4, static_cast<size_t>(n) * 20);
  *count = n;
  return vqnet::transferred;
}

int netpointrec(int32_t point, unsigned char* record) {
  if (point < 1) return vqapicode::pointbelowone;
  char node[65];
  currentnodename(node);
  // A hit costs no request. Both the number and the node must agree, so switching nodes makes the
  // entry useless without clearing it.
  if (pointcache.point == point && std::strcmp(pointcache.node, node) == 0) {
    std::memcpy(record, pointcache.record, VQPOINTRECSIZE);
    return vqnet::transferred;
  }
  // Emptied before the request, so a failure or refusal leaves no entry behind; only a complete
  // record fills it again.
  pointcache.point = 0;
  setnetmsg(3, 4);
  putint(0, point);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  if (netmsgcode() != 0) {
    // A refusal that reads as success still carries no record.
    const int r = rcresult();
    return r == vqnet::transferred ? vqnet::badlength : r;
  }
  const int32_t n = available();
  // A reply too short for a record: 0, neither success nor a code of the
  // status table (the exported call hands it on as it stands).
  if (n < VQPOINTRECSIZE) return 0;
  // Unpacked locally first, so the caller's record is written only on success.
  unsigned char rec[VQPOINTRECSIZE];
  ingetpointrec(rec, n);
  std::memcpy(record, rec, VQPOINTRECSIZE);
  fillcache(point, rec);
  return vqnet::transferred;
}

// Always asks the server and never answers from the cache, but what it finds is cached for a
// following netpointrec.
int netnextptwsource(int32_t point, char source, unsigned char* record) {
  std::memset(payload(), 0, 8);
  putint(0, point);
  payload()[4] = static_cast<unsigned char>(source);
  setnetmsg(4, 8);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  // A reply code that happens to equal the success value brings no record, so it must not be
  // passed on as success.
  if (code != 0) return code == vqnet::transferred ? vqnet::badlength : code;
  const int32_t n = available();
  if (n < VQPOINTRECSIZE) return vqnet::linkfailed;
  unsigned char rec[VQPOINTRECSIZE];
  ingetpointrec(rec, n);
  std::memcpy(record, rec, VQPOINTRECSIZE);
  // The key is the number in the record found, at offset 4, and not the point passed in, which is
  // only where the search starts.
  fillcache(netgetint32(rec + 4), rec);
  return vqnet::transferred;
}

namespace {

// On success each recs[i].point is overwritten with the server's int32 for that record, so a
// caller that needs the point numbers again must keep a copy. On failure recs stays as it was.
int putsnapshots(int32_t count, VQsnaprec* recs, bool packed) {
  const int size = packed ? 14 : 16;
  putint(0, count);
  {
    // The inner block ends the mask's life after the conversions, before the request is sent.
    VQfpmask mask;
    for (int32_t i = 0; i < count; ++i) {
      unsigned char* r = payload() + 4 + i * size;
      netputint32(r, recs[i].point);
      putvax(r + 4, recs[i].value);
      if (packed) {
        // The packed form keeps only the low 16 bits of the status.
        netputint16(r + 8, static_cast<int16_t>(recs[i].status));
        netputint32(r + 10, recs[i].time);
      } else {
        netputint32(r + 8, recs[i].status);
        netputint32(r + 12, recs[i].time);
      }
    }
  }
  setnetmsg(5, static_cast<int16_t>(count * size + 4));
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  if (code != 0) return code;
  // The answer is one int32 for each record with no count in front, so record i is at i * 4.
  if (available() < count * 4) return vqnet::linkfailed;
  for (int32_t i = 0; i < count; ++i) recs[i].point = getint(i * 4);
  return vqnet::done;
}

}  // namespace

int netputsnapshots(int32_t count, VQsnaprec* recs) {
  if (count < 1 || count > netsnapshotsperputold) return vqnet::badcount;
  return putsnapshots(count, recs, true);
}

int netputsnapshots32(int32_t count, VQsnaprec* recs) {
  // A server of the old status format takes fewer records in one message, so the limit depends on
  // the current server.
  const int32_t max = oldstatusformat() ? netsnapshotsperputold : netsnapshotsperput;
  if (count < 1 || count > max) return vqnet::badcount;
  return putsnapshots(count, recs, false);
}

int netprotocolvers(const char* procname, int32_t constant, char* version) {
  VQnode* n = currentnode();
  std::memset(payload(), 0, 16);
  // The request is three texts: up to 4 characters of the name padded with zeros, the constant as
  // hexadecimal padded with blanks (26 gives "1A  "), and this client's version "00010008".
  for (int i = 0; i < 4 && procname[i]; ++i) payload()[i] = static_cast<unsigned char>(procname[i]);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%-4X", static_cast<unsigned>(constant));
  std::memcpy(payload() + 4, hex, 4);
  std::memcpy(payload() + 8, "00010008", 8);
  setnetmsg(6, 16);
  if (vqnetwrite() != vqnet::transferred) return vqnet::linkfailed;
  if (vqnetread() != vqnet::transferred) return vqnet::linkfailed;
  // At most 8 characters are copied into 9 zeroed bytes, so the text is ended even after a short
  // or empty reply. The caller's version must have room for 9 bytes.
  char v[9] = {};
  const int32_t avail = available();
  for (int i = 0; i < 8 && i < avail && payload()[i] != 0; ++i) v[i] = static_cast<char>(payload()[i]);
  std::memcpy(n->protocolvers, v, sizeof v);
  std::memcpy(version, v, sizeof v);
  // The fifth character is a flag for the server's time mode and not a digit of the version, which
  // is why it is set to '0' in the copy w further down.
  setservertimemode(v[4] == '1' ? 1 : 0);
  // A different major version ends here: the node's version text and the time mode are already
  // set, but tag length, archive range and grid settings keep their former values.
  if (std::strncmp(v, "0001", 4) != 0) return vqnet::badversion;
  const int minor = std::atoi(v + 4);
  if (minor < 8) netlog("Warning: Server Minor Protocol Vers %d < Client Vers %d:Major version OK", minor, 8);
  char w[9];
  std::memcpy(w, v, sizeof w);
  if (std::strlen(w) >= 5) w[4] = '0';
  // Major and minor are read as one number: both "00010008" and "00011008" give 10008, hence tag
  // length 81, grid on and archive range off, as that starts at 10100.
  const int number = std::atoi(w);
  settaglength(number < 10005 ? 13 : 81);
  setarcrangeserver(number >= 10100 ? 1 : 0);
  setgridserver(number >= 10007 ? 1 : 0);
  return vqnet::transferred;
}

int netfindpoint(const char* tag, int32_t* point) {
  static bool versionfetched = false;
  if (!versionfetched) {
    // Set before the call, so the version is asked for once per process even if that attempt
    // fails.
    versionfetched = true;
    nodeserverversion();
  }
  if (tag == nullptr) tag = "";
  const int32_t taglen = gettaglength();
  // Such a server has tags of at most 12 characters, so a longer one cannot exist there. The
  // answer is given without a request, in *point, while the result still reads as success: callers
  // must check both. Trailing blanks do not count.
  if (taglen == 13 && trimmedlength(tag, 4096) > 12) {
    *point = vqapicode::tagnotfound;
    return vqnet::transferred;
  }
  // The tag length includes a NUL that is not sent, so the wire carries 12 or 80 characters padded
  // with blanks. Longer tags are cut.
  const int32_t len = taglen - 1;
  std::memset(payload(), ' ', static_cast<size_t>(len));
  size_t n = std::strlen(tag);
  if (n > static_cast<size_t>(len)) n = static_cast<size_t>(len);
  std::memcpy(payload(), tag, n);
  setnetmsg(7, static_cast<int16_t>(len));
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  // Only a reply of exactly one int32 carries a point number; any other
  // leaves the caller without one.
  if (netmsgbuf.received != 8) return vqnet::badlength;
  *point = getint(0);
  return vqnet::transferred;
}

int netgetsnapshot(int32_t point, float* value, int32_t* status, int32_t* time, int32_t* error) {
  if (singlehold.held()) return singlehold.last;
  putint(0, 1);
  putint(4, point);
  setnetmsg(8, 8);
  int rc = transact();
  if (rc == vqnet::transferred) {
    const bool old = oldstatusformat();
    // The reply's own count must be the one asked for: it sizes the unpacking.
    if (netmsgbuf.received != (old ? 26 : 28) || getint(0) != 1)
      rc = vqnet::linkfailed;
    else
      ingetsnapshots(1, old, value, status, time, error);
  }
  // A reply of the wrong size or count has become linkfailed by now, so it starts the hold just as
  // a failed transfer does.
  return singlehold.store(rc);
}

int netgetsnapshots(const int32_t* points, float* values, int32_t* statuses, int32_t* times, int32_t* errors,
                    int32_t count) {
  // A bad count is the caller's mistake and is refused before the hold is consulted, so it neither
  // starts nor ends one.
  if (count < 1 || count > netsnapshotsperget) return vqnet::badcount;
  if (multihold.held()) return multihold.last;
  putint(0, count);
  std::memcpy(payload() + 4, points, static_cast<size_t>(count) * 4);
  setnetmsg(8, static_cast<int16_t>(count * 4 + 4));
  int rc = transact();
  if (rc == vqnet::transferred) {
    const bool old = oldstatusformat();
    // Three records must arrive as exactly 3 * 20 + 8 = 68 bytes, or 62 in the old format.
    if (netmsgbuf.received != count * (old ? 18 : 20) + 8 || getint(0) != count)
      rc = vqnet::linkfailed;
    else
      ingetsnapshots(count, old, values, statuses, times, errors);
  }
  return multihold.store(rc);
}

int netdisconnect() {
  putint(0, 1);
  setnetmsg(9, 4);
  // Only written: no reply is awaited.
  return vqnetwrite();
}

int netrequest11(const char* text, int32_t* a, int32_t* b, int32_t* c) {
  std::memset(payload(), 0, 100);
  // At most 99 bytes are copied, so the last of the 100 stays zero and ends the text.
  if (text) std::memcpy(payload(), text, std::strlen(text) < 99 ? std::strlen(text) : 99);
  setnetmsg(11, 100);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  if (netmsgcode() != 0) {
    if (available() < 4) return vqnet::badlength;
    const int32_t v = getint(0);
    // With a nonzero reply code the payload holds the result, and a good one is reported as
    // success although a, b and c were not written. They are set only by a reply of code 0 with
    // three int32, 16 bytes received.
    return vqnet::transferok(v) ? vqnet::transferred : v;
  }
  if (netmsgbuf.received != 16) return vqnet::badlength;
  *a = getint(0);
  *b = getint(4);
  *c = getint(8);
  return vqnet::transferred;
}

// All or nothing: the list goes out in messages of 126 points (300 points make 126, 126 and 48),
// and when one fails, those accepted before it are removed again.
int netevmestablish(int32_t count, const int32_t* points) {
  if (count < 0) return vqapicode::countbelowone;
  if (count == 0) return vqnet::done;
  VQnode* node = nullptr;
  int32_t accepted = 0;
  for (int32_t off = 0; off < count; off += EVMCHUNK) {
    const int32_t n = count - off < EVMCHUNK ? count - off : EVMCHUNK;
    int failure = sendpoints(12, n, points + off);
    if (failure == vqnet::transferred) {
      // Noted after the first transfer that succeeded, so it is the node that holds the accepted
      // lists.
      if (node == nullptr) node = currentnode();
      failure = netmsgcode();
      if (failure == 0) {
        // Counts messages, not points.
        ++accepted;
        continue;
      }
    }
    // Undo what this server accepted, last message first. A connection that
    // was lost took its lists with it, and another node must not be touched.
    if (node != nullptr && node == currentnode() && node->socket >= 0) {
      // Every accepted message was a full one, since only the last can be shorter and nothing
      // follows it that could fail. If the third of 300 points' messages is refused, points 126 to
      // 251 are dropped first, then 0 to 125.
      for (int32_t m = accepted - 1; m >= 0; --m) {
        int32_t k = EVMCHUNK;
        (void)netevmdisestablish(&k, points + m * EVMCHUNK);  // the result is the failure undone
        // The removal can itself lose the connection or change the node, so this is checked again
        // before each further message.
        if (node != currentnode() || node->socket < 0) break;
      }
    }
    return failure;
  }
  return vqnet::transferred;
}

// count goes in as the number of points to remove and comes back as the number removed, also when
// a later message fails. A negative count is refused and left unchanged.
int netevmdisestablish(int32_t* count, const int32_t* points) {
  const int32_t total = *count;
  if (total < 0) return vqapicode::countbelowone;
  *count = 0;
  if (total == 0) return vqnet::done;
  int32_t removed = 0;
  bool partial = false;
  for (int32_t off = 0; off < total; off += EVMCHUNK) {
    const int32_t n = total - off < EVMCHUNK ? total - off : EVMCHUNK;
    int rc = sendpoints(13, n, points + off);
    if (rc != vqnet::transferred) {
      *count = removed;
      return rc;
    }
    const int32_t code = netmsgcode();
    if (code == 0) {
      removed += n;
    } else if (code == vqapicode::notalldropped) {
      // The server removed only some and says how many; the number is clamped to 0..n so a bad
      // reply cannot spoil the sum. The loop goes on: with 200 points, 126 and then 70 of 74
      // removed give 196 and the result notalldropped.
      int32_t k = available() >= 4 ? getint(0) : 0;
      if (k < 0) k = 0;
      if (k > n) k = n;
      removed += k;
      partial = true;
    } else {
      *count = removed;
      return code;
    }
  }
  *count = removed;
  return partial ? vqapicode::notalldropped : vqnet::transferred;
}

// No capacity is passed, so each array must have room for netexceptionsperreply entries. *count
// stays 0 unless the whole reply has been checked.
int netevmexceptions(int32_t* count, int32_t* points, float* values, int32_t* statuses, int32_t* times) {
  *count = 0;
  setnetmsg(14, 0);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  if (netmsgcode() != 0) return rcresult();
  if (available() < 4) return vqnet::unfitreply;
  const int32_t n = getint(0);
  if (n < 0 || n > netexceptionsperreply) {
    netlog("ERROR: ingetexceptions32> count out of range %ld; returned by vqnetread()", static_cast<long>(n));
    return vqnet::unfitreply;
  }
  const bool old = oldstatusformat();
  // Point, value, status and time; unlike snapshot records these have no error field, hence 14 or
  // 16 bytes.
  const int size = old ? 14 : 16;
  if (available() < 4 + n * size) return vqnet::unfitreply;
  for (int32_t i = 0; i < n; ++i) {
    unsigned char* r = payload() + 4 + i * size;
    points[i] = netgetint32(r);
    values[i] = vaxtoieee(r + 4);
    if (old) {
      statuses[i] = netgetint16(r + 8);
      times[i] = netgetint32(r + 10);
    } else {
      statuses[i] = netgetint32(r + 8);
      times[i] = netgetint32(r + 12);
    }
  }
  *count = n;
  return vqnet::transferred;
}

int netdigstates(int32_t count, int32_t table, int32_t direction, unsigned char* records) {
  // 48 records fill 48 * 84 + 12 = 4044 payload bytes.
  if (count < 0 || count > 48) return vqnet::badcount;
  putint(0, count);
  putint(4, table);
  putint(8, direction);
  std::memcpy(payload() + 12, records, static_cast<size_t>(count) * 84);
  setnetmsg(17, static_cast<int16_t>(count * 84 + 12));
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  if (netmsgcode() == 0 && available() >= 4) {
    int32_t n = getint(0);
    if (n > count) n = count;
    // Copies no more records than were sent, so the caller's buffer suffices, and no more than
    // arrived whole: 180 payload bytes hold (180 - 12) / 84 = 2. With a nonzero reply code the
    // records stay as sent and the result is still that of the transfer.
    const int32_t fit = (available() - 12) / 84;
    if (n > fit) n = fit;
    if (n > 0) std::memcpy(records, payload() + 12, static_cast<size_t>(n) * 84);
  }
  return rc;
}

int netwildcardsearch(unsigned char* record) {
  // The tag length of the server decides the layout: connect first.
  (void)firstconnection();  // a failed connect shows in the request
  if (gettaglength() != 13) {
    // Servers with long tags use the 176 byte record itself as the message, in both directions.
    std::memcpy(payload(), record, 176);
    setnetmsg(18, 176);
    int rc = transact();
    if (rc != vqnet::transferred) return rc;
    const int32_t code = netmsgcode();
    if (code != 0) return code;
    if (available() < 176) return vqnet::linkfailed;
    std::memcpy(record, payload(), 176);
    return vqnet::transferred;
  }
  const size_t masklen = trimmedlength(reinterpret_cast<const char*>(record), 80);
  // No tag of this server can match so long a mask, so the search ends without a request, with the
  // result fields zeroed and success returned.
  if (masklen > 12) {
    netputint32(record + 84, 0);
    netputint32(record + 168, 0);
    netputint32(record + 172, 0);
    return vqnet::transferred;
  }
  // The short layout is 40 bytes: the mask in 12 characters padded with blanks, then fields that
  // are moved one by one between the two layouts. Offsets 16 to 35 are filled by the server and go
  // out as zero.
  std::memset(payload(), 0, 40);
  std::memset(payload(), ' ', 12);
  std::memcpy(payload(), record, masklen);
  putint(12, netgetint32(record + 80));
  // This field goes both ways: it is sent from record offset 172 and written back there from the
  // reply, so passing the same record again hands the server its own last value.
  putint(36, netgetint32(record + 172));
  setnetmsg(18, 40);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  if (code != 0) return code;
  if (available() < 40) return vqnet::linkfailed;
  netputint32(record + 84, getint(16));
  std::memcpy(record + 88, payload() + 20, 12);
  // The found tag is 12 characters without a NUL, so it is ended here, behind 88 + 12.
  record[100] = 0;
  netputint32(record + 168, getint(32));
  netputint32(record + 172, getint(36));
  return vqnet::transferred;
}

int netservertime(int32_t* servertime) {
  setnetmsg(19, 0);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  // Checked before the length, so the caller learns that a login is needed and does not take it
  // for a failed link.
  if (netmsgcode() == vqapicode::needlogin) return vqapicode::needlogin;
  // A reply of another length carries no time: a failed request, not a
  // success with a stale time.
  if (netmsgbuf.received != 12) return vqnet::linkfailed;
  *servertime = getint(0);
  return vqnet::transferred;
}

int netsyncservertime() {
  int32_t server = 0;
  int rc = netservertime(&server);
  if (rc != vqnet::transferred) return rc;
  const int32_t local = connclock_vqtime();
  // Widened before subtracting, because the difference of two int32 times can overflow. A
  // difference of exactly 10 is not logged. Nothing is set here; the change is only reported.
  if (std::llabs(static_cast<long long>(server) - local) > 10) {
    char s[19], l[19], text[96];
    formatvqtime(server, s, sizeof s);
    formatvqtime(local, l, sizeof l);
    std::snprintf(text, sizeof text, "System time changed to %s from %s\n", s, l);
    netlog("%s", text);
  }
  return rc;
}

int netputarcvalue(const unsigned char* record) {
  if (netgetint32(record + 4) < 1) return vqapicode::pointbelowone;
  std::memcpy(payload(), record, 20);
  {
    VQfpmask mask;
    // Converted in the message area, so the caller's record keeps its IEEE value.
    ieeetovax(payload() + 8);
  }
  setnetmsg(20, 20);
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  if (code != 0) return code;
  if (available() < 4) return vqnet::linkfailed;
  // Reply code 0 only says that the request was understood; the result for the value itself is
  // this int32.
  return getint(0);
}

// The record is a 32 byte head, with the text length at offset 28, and the text behind it; 4060 +
// 32 gives at most 4092 bytes. The reply may overwrite the record with up to VQNETMAXPAYLOAD
// bytes, so the buffer must be that large whatever the text's length.
int netaddevent(unsigned char* record) {
  const int32_t textlen = netgetint32(record + 28);
  if (textlen < 0 || textlen > 4060) return vqapicode::badtextlength;
  std::memcpy(payload(), record, static_cast<size_t>(textlen) + 32);
  setnetmsg(21, static_cast<int16_t>(textlen + 32));
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  if (code != 0) return code;
  // A message length of 4 is a bare result; any other length is the event record coming back,
  // reported as done.
  if (netmsglength() == 4) return available() >= 4 ? getint(0) : vqnet::linkfailed;
  int32_t n = available();
  if (n > VQNETMAXPAYLOAD) n = VQNETMAXPAYLOAD;
  std::memcpy(record, payload(), static_cast<size_t>(n));
  return vqnet::done;
}

int netlogin(const char* user, const char* password, int32_t* flags) {
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  const size_t lu = std::strlen(user), lp = std::strlen(password);
  // Both texts and their NULs must fit one message.
  if (lu + lp > 4090) return vqnet::badcount;
  std::memcpy(payload(), user, lu + 1);
  std::memcpy(payload() + lu + 1, password, lp + 1);
  setnetmsg(22, static_cast<int16_t>(lu + lp + 2));
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  // The flags are stored whenever they arrive, even beside a refusing reply code. Without them
  // *flags keeps its value, so callers should set it beforehand.
  if (available() >= 4) *flags = getint(0);
  // A login that got through answers with the reply code, so success is 0 here and not
  // vqnet::transferred.
  return netmsgcode();
}

int netrequest23(const char* a, const char* b, const char* c, int32_t* out) {
  if (!a) a = "";
  if (!b) b = "";
  if (!c) c = "";
  const size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
  // The 3 are the NULs that end the texts. With "ab", "c" and "" they start at 0, 3 and 5, and the
  // length is 6.
  if (la + lb + lc + 3 > static_cast<size_t>(VQNETMAXPAYLOAD)) return vqnet::badcount;
  unsigned char* p = payload();
  std::memcpy(p, a, la + 1);
  std::memcpy(p + la + 1, b, lb + 1);
  std::memcpy(p + la + lb + 2, c, lc + 1);
  setnetmsg(23, static_cast<int16_t>(la + lb + lc + 3));
  int rc = transact();
  if (rc != vqnet::transferred) return rc;
  const int32_t code = netmsgcode();
  if (code != 0)
    *out = code;
  else if (available() >= 4)
    *out = getint(0);
  // The result is the reply code, 0 for success. A refusal is also stored in *out, while a success
  // without 4 bytes of payload leaves *out untouched.
  return code;
}
