// The typed value record of the typed functions and the conversions they
// share: value flags, the classic status of a value, and a value's typed
// outputs (double, integer, bytes, status, flags, calendar time).
//
// Value flags (int16): 1 annotated, 2 questionable, 4 substituted; they are
// bits 14, 15 and 30 of the value's status word. The classic status of a
// value is -(code + 65536 x set), 0 for a good value of code and set 0.
#pragma once

#include <stdint.h>

#include "api/functions/vqtm.h"
#include "classes/vqevent.h"
#include "include/vqapi32.h"
#include "platform/variant.h"

namespace vqx {

constexpr int16_t kflagannotated = 1;
constexpr int16_t kflagquestionable = 2;
constexpr int16_t kflagsubstituted = 4;

// The three flags of a status word.
int16_t valueflags(const VQvaluestatus& status);
// -(code + 65536 x set).
int32_t classicstatus(const VQvaluestatus& status);

// The typed outputs of an event; every pointer may be NULL. A value that is
// not good writes only the status, the flags and the time. 0, -15010 when
// bytes or text were cut to *count (or a number does not fit the integer),
// -15017 an item that holds no value type.
[[nodiscard]] int32_t xresult(const VQevent& event, double* dvalue, int32_t* ivalue, void* bytes, uint32_t* count,
                              int32_t* status, int16_t* flags, VQtimestruct* time);

// A classic value (float, classic status, VQ time) as typed outputs; the
// caller sets the byte count and the flags.
void classictoxresult(float value, int32_t classic, int32_t vqtime, double* dvalue, int32_t* ivalue, int32_t* status,
                      VQtimestruct* time);

// A point event into a value record. With rawtime the record's date and
// clock fields are 0 and its second field holds the UTC seconds (the zone
// word is left as it was). Returns the conversion's code; -15017 for a type
// it does not handle.
[[nodiscard]] int32_t capturevalue(const VQptevent& event, VQxvaluerec* rec, bool rawtime);

// The typed outputs of a read function, each may be NULL.
struct Outputs {
  double* dvalue;
  int32_t* ivalue;
  void* bvalue;
  uint32_t* bsize;
  int32_t* status;
  int16_t* flags;
  VQtimestruct* time;
  // xresult of the event into these outputs.
  [[nodiscard]] int32_t deliver(const VQevent& e) const;
  // classictoxresult into these outputs, with byte count and flags 0.
  void deliverclassic(float value, int32_t classic, int32_t vqtime) const;
};

// A value record as a VARIANT: VT_I4 for the integer types, VT_R4 for
// Float16, Float32 and VQ2, VT_R8 for Float64 and TimeStamp (seconds since
// 1970 UTC), a BSTR of the bytes (at most the byte count, up to a first NUL,
// as code page 1252) for Blob and String, empty for every other type and
// for a text without a character. out must have been initialised: it is
// cleared before the value is copied in. The first failing result, else
// that of clearing the local VARIANT.
HRESULT valuetovariant(const VQxvaluerec& rec, VARIANT* out);

// Copies the seven fields of the record when the target is given.
void settimestruct(VQtimestruct* to, const VQtimestruct& from);

// The server gate of the typed functions: the current server's major
// version (0 when no server could be reached, negative when the version
// request failed: both read as a server without the extended protocol) and
// its build text.
struct Servergate {
  int32_t major = 0;
  char build[20] = {};
  bool extended() const { return major >= 3; }
  // Build texts compare byte for byte.
  bool buildbelow353() const;
};
Servergate servergate();

}  // namespace vqx
