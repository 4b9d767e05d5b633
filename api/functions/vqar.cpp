#include "api/functions/vqar.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "api/base/apicodes.h"
#include "api/runtime/apicomm.h"
#include "api/runtime/archivecall.h"
#include "api/runtime/bufferhooks.h"
#include "api/runtime/netclassic.h"
#include "api/runtime/netresult.h"
#include "classes/vqcodes.h"
#include "platform/apiturn.h"

namespace {

// Archive types of the reads.
enum : int32_t {
  ARCVALUE = 0,
  ARCCOMP = 1,
  ARCCOMPREV = 2,
  ARCINTERP = 3,
  ARCTIMED = 4,
  ARCTIMED2 = 5,
  ARCPAN = 6,
  ARCCOMPFIL = 7,
  ARCCOMPNOFLAG = 8,
  ARCCOMPFILREV = 9,
  ARCCOMPNOFLAGREV = 10,
  ARCINTERPFIL = 11,
  ARCTIMEDFIL = 12,
  ARCCALC = 13,
  ARCTIMEFILTER = 15,
  ARCSUMMARY = 16,  // codes 0 to 4 are 16 to 20; 21 is the plot request
  ARCPLOT = 21,
  ARCSUMMARY5 = 22,
  ARCSUMMARY6 = 23,
};

// Operations of the put request.
enum : int32_t { PUTVALUE = 0, REPLACEVALUE = 1, DELETEVALUE = 2, PUTVALUEFLAG = 3 };

// Areas only sent carry flag 2, areas the reply fills flag 1.
VQarcarg sendonly(const void* p, int64_t size) { return {2, size, const_cast<void*>(p)}; }
VQarcarg filled(void* p, int64_t size) { return {1, size, p}; }
VQarcarg array(void* p, int32_t count) { return filled(p, 4 * static_cast<int64_t>(count)); }
VQarcarg text(const char* s) { return sendonly(s, s ? static_cast<int64_t>(std::strlen(s)) : 0); }

// An argument of a call, and whether the caller's area is only an output
// (a value, a status, a result) rather than one that also carries what the
// caller gave (a time, a count).
struct Arcarea {
  VQarcarg arg;
  bool pureout = false;
  Arcarea(VQarcarg a) : arg(a) {}
  Arcarea(VQarcarg a, bool out) : arg(a), pureout(out) {}
};
Arcarea outonly(void* p, int64_t size) { return {filled(p, size), true}; }

// One archive call whose last argument receives the server's status.
struct Arcread {
  VQarcarg args[VQARCMAXARGS];
  bool pureout[VQARCMAXARGS] = {};
  int64_t got[VQARCMAXARGS] = {};  // bytes the reply wrote into each area
  int n = 0;
  int32_t status = 0;
  bool exchanged = false;  // the call got a whole reply

  // The call's failure, or the status when the exchange succeeded. A reply
  // that does not give the status is one that does not fit the call: taking
  // it for 0 would report success for a reply that said nothing.
  int32_t run(int32_t type, std::initializer_list<Arcarea> list) {
    for (const Arcarea& a : list) {
      pureout[n] = a.pureout;
      args[n++] = a.arg;
    }
    args[n++] = filled(&status, 4);
    const int r = netarchive(type, n, args, got);
    if (r != vqnet::transferred) return r;
    exchanged = true;
    return got[n - 1] < 4 ? vqnet::unfitreply : status;
  }
  // Whether area i is one the reply was asked to fill (the status aside).
  bool output(int i) const { return i < n - 1 && args[i].flag == 1; }
};

// A read of single values. The reply may leave an area untouched (its flag
// byte 0): an area that also carried the caller's value (a time, a count)
// then keeps it. A success must still fill at least one of the areas that
// are only outputs, or the caller would take what they held before for the
// answer; an area the reply filled only in part holds no value at all.
int32_t archiveread(int32_t type, std::initializer_list<Arcarea> list) {
  Arcread call;
  const int32_t r = call.run(type, list);
  if (r != 0) return r;
  bool pureouts = false, answered = false;
  for (int i = 0; i < call.n; ++i) {
    if (!call.output(i)) continue;
    if (call.got[i] != 0 && call.got[i] < call.args[i].size) return vqnet::unfitreply;
    if (call.pureout[i]) {
      pureouts = true;
      answered = answered || call.got[i] != 0;
    }
  }
  return pureouts && !answered ? vqnet::unfitreply : 0;
}

// A read into the caller's arrays of *count items. Once a reply has arrived,
// the count given back is the number of values it filled, whatever the
// call's result:
// no more than the caller's arrays hold, nor than the count the server gave,
// nor than the reply wrote into each array. A success whose count promises
// more values than the reply carries, or that leaves the count out, does
// not fit the call.
int32_t arrayread(int32_t type, int32_t* count, std::initializer_list<Arcarea> list) {
  const int32_t size = *count;
  Arcread call;
  int32_t r = call.run(type, list);
  // A call that failed before any of its reply arrived (refused before
  // sending, lost, or refused by the server) leaves the count as it was, so
  // that the caller can repeat it.
  if (!call.exchanged && std::all_of(call.got, call.got + call.n, [](int64_t g) { return g == 0; })) return r;
  int64_t values = size;
  bool countgiven = false;
  for (int i = 0; i < call.n; ++i) {
    if (!call.output(i)) continue;
    if (call.args[i].area == count) {
      countgiven = call.got[i] >= 4;
    } else {
      values = std::min(values, call.got[i] / 4);
    }
  }
  const int64_t given = countgiven ? std::clamp<int64_t>(*count, 0, size) : values;
  if (r == 0 && (!countgiven || given > values)) r = vqnet::unfitreply;
  *count = static_cast<int32_t>(std::min(values, given));
  return r;
}

int32_t putrequest(int32_t op, int32_t point, float value, int32_t status, int32_t time) {
  unsigned char record[20];
  std::memcpy(record, &op, 4);
  std::memcpy(record + 4, &point, 4);
  std::memcpy(record + 8, &value, 4);
  std::memcpy(record + 12, &status, 4);
  std::memcpy(record + 16, &time, 4);
  return netputarcvalue(record);
}

// The checks shared by the range reads, in their order: the start time, the
// count, the point.
int32_t checkrange(int32_t point, const int32_t* count, const int32_t* times, bool checktime) {
  if (count == nullptr || times == nullptr) return vqcode::badpointer;
  if (checktime && times[0] <= 0) return vqapicode::badtimes;
  if (*count <= 0) return vqapicode::badarccount;
  if (point <= 0) return vqapicode::pointbelowone;
  return 0;
}

}  // namespace

VQ_EXPORT int32_t vqar_value(int32_t point, int32_t* time, int32_t mode, float* value, int32_t* status) {
  const vqplat::apiturn turn;
  if (time == nullptr) return vqcode::badpointer;
  if (*time <= 0) return vqapicode::badtimes;
  if (point <= 0) return vqapicode::pointbelowone;
  return archiveread(ARCVALUE,
                     {sendonly(&point, 4), filled(time, 4), sendonly(&mode, 4), outonly(value, 4), outonly(status, 4)});
}

VQ_EXPORT int32_t vqar_compvalues(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                  int32_t reverse) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, true)) return r;
  return arrayread(
      reverse ? ARCCOMPREV : ARCCOMP, count,
      {sendonly(&point, 4), filled(count, 4), array(times, *count), array(values, *count), array(statuses, *count)});
}

VQ_EXPORT int32_t vqar_compvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                     const char* expression, int32_t reverse, int32_t filterflag) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, true)) return r;
  const int32_t type =
      filterflag ? (reverse ? ARCCOMPFILREV : ARCCOMPFIL) : (reverse ? ARCCOMPNOFLAGREV : ARCCOMPNOFLAG);
  return arrayread(type, count,
                   {sendonly(&point, 4), filled(count, 4), array(times, *count), array(values, *count),
                    array(statuses, *count), text(expression)});
}

VQ_EXPORT int32_t vqar_interpvalues(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, false)) return r;
  return arrayread(
      ARCINTERP, count,
      {sendonly(&point, 4), filled(count, 4), array(times, *count), array(values, *count), array(statuses, *count)});
}

VQ_EXPORT int32_t vqar_interpvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                       const char* expression) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, true)) return r;
  return arrayread(ARCINTERPFIL, count,
                   {sendonly(&point, 4), filled(count, 4), array(times, *count), array(values, *count),
                    array(statuses, *count), text(expression)});
}

VQ_EXPORT int32_t vqar_timedvalues(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                   int32_t flag) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, true)) return r;
  return arrayread(
      flag ? ARCTIMED2 : ARCTIMED, count,
      {sendonly(&point, 4), filled(count, 4), array(times, *count), array(values, *count), array(statuses, *count)});
}

VQ_EXPORT int32_t vqar_timedvaluesfil(int32_t point, int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                      const char* expression) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, true)) return r;
  return arrayread(ARCTIMEDFIL, count,
                   {sendonly(&point, 4), filled(count, 4), array(times, *count), array(values, *count),
                    array(statuses, *count), text(expression)});
}

VQ_EXPORT int32_t vqar_plotvalues(int32_t point, int32_t intervals, int32_t* count, int32_t* times, float* values,
                                  int32_t* statuses) {
  const vqplat::apiturn turn;
  if (int32_t r = checkrange(point, count, times, false)) return r;
  return arrayread(ARCPLOT, count,
                   {sendonly(&point, 4), sendonly(&intervals, 4), filled(count, 4), array(times, *count),
                    array(values, *count), array(statuses, *count)});
}

VQ_EXPORT int32_t vqar_panvalues(int32_t point, int32_t* count, int32_t* time) {
  const vqplat::apiturn turn;
  if (time == nullptr) return vqcode::badpointer;
  if (*time <= 0) return vqapicode::badtimes;
  if (point <= 0) return vqapicode::pointbelowone;
  return archiveread(ARCPAN, {sendonly(&point, 4), filled(count, 4), filled(time, 4)});
}

VQ_EXPORT int32_t vqar_summary(int32_t point, int32_t* start, int32_t* end, float* value, float* value2, int32_t code) {
  const vqplat::apiturn turn;
  if (code < 0 || code > 6) return vqapicode::badsummary;
  if (point <= 0) return vqapicode::pointbelowone;
  if (code == 6) {
    // The server's protocol version is known only after a handshake.
    if (!isconnected() && vqconnect(processname()) != 0) return vqnet::linkfailed;
    char vers[9];
    getprotocolvers(vers, sizeof vers);
    // The fifth character also carries the server's time mode; the minor
    // number is read with it taken as '0'.
    if (std::strlen(vers) >= 5) vers[4] = '0';
    int32_t major = 0, minor = 0;
    for (int i = 0; i < 4 && vers[i] >= '0' && vers[i] <= '9'; ++i) major = major * 10 + (vers[i] - '0');
    for (int i = 4; i < 8 && vers[i] >= '0' && vers[i] <= '9'; ++i) minor = minor * 10 + (vers[i] - '0');
    if (major <= 0 || (major == 1 && minor < 7)) return vqapicode::badsummary;
  }
  const int32_t type = code <= 4 ? ARCSUMMARY + code : (code == 5 ? ARCSUMMARY5 : ARCSUMMARY6);
  return archiveread(type,
                     {sendonly(&point, 4), filled(start, 4), filled(end, 4), outonly(value, 4), outonly(value2, 4)});
}

VQ_EXPORT int32_t vqar_calculation(int32_t* count, int32_t* times, float* values, int32_t* statuses,
                                   const char* expression) {
  const vqplat::apiturn turn;
  if (count == nullptr || times == nullptr) return vqcode::badpointer;
  if (times[0] <= 0) return vqapicode::badtimes;
  if (*count <= 0) return vqapicode::badarccount;
  return arrayread(
      ARCCALC, count,
      {filled(count, 4), array(times, *count), array(values, *count), array(statuses, *count), text(expression)});
}

VQ_EXPORT int32_t vqar_timefilter(int32_t start, int32_t end, const char* expression, int32_t* result,
                                  int32_t* result2) {
  const vqplat::apiturn turn;
  return archiveread(ARCTIMEFILTER, {sendonly(&start, 4), sendonly(&end, 4), text(expression), outonly(result, 4),
                                     outonly(result2, 4)});
}

VQ_EXPORT int32_t vqar_putvalue(int32_t point, float value, int32_t status, int32_t time, int32_t flag) {
  const vqplat::apiturn turn;
  // The server refuses such a point; the buffer would take it and the value
  // would be lost later, so it is refused here for both paths.
  if (point <= 0) return vqapicode::pointbelowone;
  // The first connection before putsbuffered(); a failed one shows in the put.
  (void)firstconnection();
  if (putsbuffered()) return bufputvalue(point, value, status, time, 1);
  return putrequest(flag ? PUTVALUEFLAG : PUTVALUE, point, value, status, time);
}

VQ_EXPORT int32_t vqar_replacevalue(int32_t point, int32_t time, float value, int32_t status) {
  const vqplat::apiturn turn;
  return putrequest(REPLACEVALUE, point, value, status, time);
}

VQ_EXPORT int32_t vqar_deletevalue(int32_t point, int32_t time) {
  const vqplat::apiturn turn;
  return putrequest(DELETEVALUE, point, 0.0f, 0, time);
}
