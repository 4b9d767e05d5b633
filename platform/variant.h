// The automation VARIANT and BSTR, as far as the typed functions use them.
//
// Callers of the typed exception and event-manager functions hand values in
// automation VARIANTs. This component provides the record, its length-
// prefixed wide strings and the four operations those functions call:
// initialising, clearing, copying and changing a VARIANT's type. There is no
// COM underneath: the record is plain data owned by its caller.
//
// The subset holds the scalar types below and BSTR. Every other type tag (a
// date, currency, decimal, interface, array or by-reference VARIANT) is
// refused with DISP_E_BADVARTYPE by every operation, and a VARIANT holding one
// is left alone by VariantClear.
//
// Layout: a 16-bit type tag, three reserved 16-bit words and an 8-byte value
// union, 16 bytes in all on a 64-bit build (the Windows 64-bit record also
// carries a two-pointer record form this subset does not have).
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using OLECHAR = char16_t;
// A BSTR points at its first unit; the 32-bit byte length sits in the four
// bytes before it and a NUL unit follows the text. A null BSTR is an empty text.
using BSTR = OLECHAR*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
};

// Flags of VariantChangeType: a boolean becomes "True" or "False" instead of
// "-1" or "0" when changed to text.
constexpr uint16_t VARIANT_ALPHABOOL = 0x2;

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int8_t cVal;
    uint8_t bVal;
    int16_t iVal;
    uint16_t uiVal;
    int32_t lVal;
    uint32_t ulVal;
    int32_t intVal;
    uint32_t uintVal;
    int64_t llVal;
    uint64_t ullVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
  };
};
static_assert(sizeof(VARIANT) == 16, "VARIANT layout");

// A new BSTR holding a copy of the NUL-terminated text (null gives null).
// Null when the block cannot be allocated.
BSTR SysAllocString(const OLECHAR* text);

// A new BSTR of len units copied from text, or left zero when text is null;
// always NUL-terminated. Null when the block cannot be allocated or len is
// too large for the 32-bit byte length.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t len);

// Frees a BSTR made by the functions above; null is allowed.
void SysFreeString(BSTR s);

// Units of the text (its byte length / 2); 0 for null.
uint32_t SysStringLen(BSTR s);

// Byte length of the text; 0 for null.
uint32_t SysStringByteLen(BSTR s);

// Makes v VT_EMPTY without looking at what it held.
void VariantInit(VARIANT* v);

// Frees what v owns (its BSTR) and makes it VT_EMPTY: S_OK. A type outside
// the subset gives DISP_E_BADVARTYPE and v is not changed; null v gives
// E_INVALIDARG.
HRESULT VariantClear(VARIANT* v);

// Clears dest, then makes it a deep copy of src (a BSTR is duplicated). dest
// may be src (nothing changes). E_OUTOFMEMORY when the copy cannot be
// allocated (dest is then VT_EMPTY); DISP_E_BADVARTYPE when src's type is
// outside the subset (dest is then left cleared).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// Converts src to type vt into dest. dest may be src. On success dest is
// cleared and receives the converted value; on failure dest is not changed.
//   - VT_EMPTY converts to 0, false or the empty text; VT_NULL converts only to
//     VT_NULL and otherwise fails with DISP_E_TYPEMISMATCH, as does changing
//     anything else to VT_NULL or VT_EMPTY (except a VARIANT of that type).
//   - Numbers convert with a range test (DISP_E_OVERFLOW when the value does not
//     fit the target, NaN included); a real becomes an integer rounded half to
//     even. A boolean is -1 (true) or 0 as a number; a number is true when it
//     is not 0.
//   - Text converts to a number when, blanks around it aside, it is a decimal
//     number in the C locale form (sign, digits, one '.', an exponent);
//     otherwise DISP_E_TYPEMISMATCH. "True" and "False" (any case) convert to
//     booleans as well. Numbers become text in the C locale: integers in
//     decimal, a VT_R8 with up to 15 significant digits, a VT_R4 with 7.
// E_OUTOFMEMORY when a text cannot be allocated; DISP_E_BADVARTYPE when
// either type is outside the subset; E_INVALIDARG for null pointers.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);
