// VQarray<T>: a growable array kept in fixed-size chunks.
//
// Element i lives in chunk i / _mincr at slot i % _mincr. Chunks never move
// while the array grows, so an element's address stays valid until the
// element is removed or the array shrinks below it. Exactly the elements
// below _msize are constructed; slots past it are raw memory.
//
// remove() moves elements as raw bytes, so the element type must be
// relocatable that way (VQrelocatable, classes/vqstring.h): std::string and
// anything that points into itself are refused at compile time.
//
// operator[] with an index not below the size ends the process through
// vqfatalerror. Data from outside must pick elements through at() or get().
//
// Stream form (big-endian): int32 count, int32 chunk size, then each
// element's own stream form in index order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>
#include <type_traits>

#include "classes/vqcodes.h"
#include "classes/vqobject.h"
#include "classes/vqstatus.h"
#include "classes/vqstream.h"
#include "classes/vqstring.h"

// The largest chunk size activate accepts: a chunk is allocated whole, so a
// stream must not be able to ask for gigabytes with one header word.
constexpr uint32_t VQARRAYMAXCHUNK = 65536;

// Shows "Fatal Error, VQarray out of bounds, Index: <i>, Array Size: <n>"
// and ends the process.
[[noreturn]] void vqarrayoutofbounds(uint32_t index, uint32_t size);

struct VQarraynobase {};

// The instance over VQstring is a VQobject (its passivate, activate and dump
// take VQobject's slots); other instances carry no table of operations.
template <class T>
using VQarraybase = std::conditional_t<std::is_same_v<T, VQstring>, VQobject, VQarraynobase>;

template <class T>
class VQarray : public VQarraybase<T> {
  static_assert(VQrelocatable<T>::value, "VQarray moves its elements as raw bytes");

 public:
  // A chunk size of 0 means 8.
  explicit VQarray(uint32_t initialsize = 0, uint32_t chunksize = 8)
      : _msize(0),
        chunks_(nullptr),
        _mmaxsize(0),
        _mincr(chunksize == 0 ? 8 : chunksize),
        _ChunkCount(0),
        tablesize_(0) {
    if (initialsize != 0) (void)resize(initialsize);  // a constructor leaves the array empty on refusal
  }
  // A copy that cannot allocate stays empty
  VQarray(const VQarray& other) : VQarray(0, other._mincr) { (void)assign(other); }
  ~VQarray() { truncate(0); }
  VQarray& operator=(const VQarray& other) {
    (void)assign(other);  // a copy that cannot allocate stays empty
    return *this;
  }

  uint32_t size() const { return _msize; }
  uint32_t maxsize() const { return _mmaxsize; }
  uint32_t chunksize() const { return _mincr; }
  uint32_t chunkcount() const { return _ChunkCount; }

  // -10001 when the chunk table or a chunk cannot be allocated (the array
  // is then as it was).
  VQstatus resize(uint32_t n);
  // Destroys elements from the end down to n; at 0 all memory is freed.
  void truncate(uint32_t n);

  T* at(uint32_t i) { return i < _msize ? &slot(i) : nullptr; }
  const T* at(uint32_t i) const { return i < _msize ? &slot(i) : nullptr; }
  T& operator[](uint32_t i) {
    if (i >= _msize) vqarrayoutofbounds(i, _msize);
    return slot(i);
  }
  const T& operator[](uint32_t i) const {
    if (i >= _msize) vqarrayoutofbounds(i, _msize);
    return slot(i);
  }
  // -15002 when i is not below the size.
  VQstatus get(uint32_t i, T& out) const {
    if (i >= _msize) return vqcode::outofbounds;
    out = slot(i);
    return 0;
  }
  VQstatus set(uint32_t i, const T& value) {
    if (i >= _msize) return vqcode::outofbounds;
    slot(i) = value;
    return 0;
  }
  VQstatus append(const T& value) {
    VQstatus st = resize(_msize + 1);
    if (st != 0) return st;
    slot(_msize - 1) = value;
    return 0;
  }
  VQstatus remove(uint32_t i);
  VQstatus assign(const VQarray& other);
  void swap(VQarray& other);

  VQstatus passivate(std::ostream& os) const;
  // Only into an empty array (-10002 otherwise). A negative count, a chunk
  // size of 0, below 0 or above VQARRAYMAXCHUNK, or a failed resize: -10002;
  // a stream that fails in the header or in an element: -15000. The array
  // stays empty (and keeps its chunk size) after a failure.
  VQstatus activate(std::istream& is);
  void dump(std::ostream& os, int& depth) const;

 protected:
  T& slot(uint32_t i) const {
    // Chunk sizes are nearly always powers of two; a shift spares the
    // division on every access.
    if ((_mincr & (_mincr - 1)) == 0) {
      unsigned shift = static_cast<unsigned>(__builtin_ctz(_mincr));
      return chunks_[i >> shift][i & (_mincr - 1)];
    }
    return chunks_[i / _mincr][i % _mincr];
  }

  uint32_t _msize;
  T** chunks_;
  uint32_t _mmaxsize;
  uint32_t _mincr;
  uint32_t _ChunkCount;
  uint32_t tablesize_;
};

// The form that carries a cursor. The cursor starts past the end, so the
// first cursornext gives element 0. Past the end, cursornext gives null once
// and then element 0; at 0, cursorprevious gives null once and then the last.
template <class T>
class VQcursorarray : public VQarray<T> {
 public:
  using VQarray<T>::VQarray;

  T* cursorcurrent() { return this->at(cursor_); }
  T* cursorlast() {
    cursor_ = this->_msize - 1;
    return this->at(cursor_);
  }
  T* cursornext() {
    if (cursor_ < this->_msize) {
      ++cursor_;
    } else {
      cursor_ = 0;
    }
    return this->at(cursor_);
  }
  T* cursorprevious() {
    if (cursor_ < this->_msize) {
      --cursor_;
    } else {
      cursor_ = this->_msize - 1;
    }
    return this->at(cursor_);
  }

 private:
  uint32_t cursor_ = UINT32_MAX;
};

template <class T>
VQstatus VQarray<T>::resize(uint32_t n) {
  if (n == 0) {
    truncate(0);
    return 0;
  }
  if (n < _msize) {
    truncate(n);
    return 0;
  }
  if (n > _mmaxsize) {
    uint64_t need = (uint64_t{n} + _mincr - 1) / _mincr;
    if (need * _mincr > UINT32_MAX) return vqcode::newfailed;
    if (need > tablesize_) {
      // The table grows geometrically, in multiples of the chunk size.
      uint64_t entries = need < uint64_t{tablesize_} * 2 ? uint64_t{tablesize_} * 2 : need;
      entries = (entries + _mincr - 1) / _mincr * _mincr;
      if (entries > UINT32_MAX) entries = need;
      T** table = static_cast<T**>(std::calloc(static_cast<size_t>(entries), sizeof(T*)));
      if (table == nullptr) return vqcode::newfailed;
      if (_ChunkCount > 0) std::memcpy(table, chunks_, _ChunkCount * sizeof(T*));
      std::free(chunks_);
      chunks_ = table;
      tablesize_ = static_cast<uint32_t>(entries);
    }
    for (uint64_t c = _ChunkCount; c < need; ++c) {
      void* chunk = ::operator new(sizeof(T) * _mincr, std::nothrow);
      if (chunk == nullptr) {
        for (uint64_t k = _ChunkCount; k < c; ++k) {
          ::operator delete(chunks_[k]);
          chunks_[k] = nullptr;
        }
        return vqcode::newfailed;
      }
      chunks_[c] = static_cast<T*>(chunk);
    }
    _ChunkCount = static_cast<uint32_t>(need);
    _mmaxsize = static_cast<uint32_t>(need * _mincr);
  }
  for (uint32_t i = _msize; i < n; ++i) new (&slot(i)) T();
  _msize = n;
  return 0;
}

template <class T>
void VQarray<T>::truncate(uint32_t n) {
  while (_msize > n) {
    --_msize;
    slot(_msize).~T();
  }
  if (_msize == 0) {
    for (uint32_t c = 0; c < _ChunkCount; ++c) ::operator delete(chunks_[c]);
    std::free(chunks_);
    chunks_ = nullptr;
    _mmaxsize = 0;
    _ChunkCount = 0;
    tablesize_ = 0;
  }
}

template <class T>
VQstatus VQarray<T>::remove(uint32_t i) {
  if (i >= _msize) return vqcode::outofbounds;
  slot(i).~T();
  // Close the gap as raw bytes: within each chunk the used slots move down
  // by one, and the first element of the next chunk moves into the last slot
  // of the chunk before. The vacated last slot is left raw.
  uint32_t last = _msize - 1;
  uint32_t c = i / _mincr;
  uint32_t s = i % _mincr;
  for (;;) {
    uint64_t chunkend = uint64_t{c} * _mincr + _mincr - 1;
    uint32_t upto = chunkend < last ? static_cast<uint32_t>(chunkend) : last;
    uint32_t count = upto - (c * _mincr + s);
    if (count > 0) {
      std::memmove(static_cast<void*>(&chunks_[c][s]), static_cast<const void*>(&chunks_[c][s + 1]), count * sizeof(T));
    }
    if (upto == last) break;
    std::memmove(static_cast<void*>(&chunks_[c][_mincr - 1]), static_cast<const void*>(&chunks_[c + 1][0]), sizeof(T));
    ++c;
    s = 0;
  }
  --_msize;
  return 0;
}

template <class T>
VQstatus VQarray<T>::assign(const VQarray& other) {
  if (this == &other) return 0;
  if (other._msize == 0) {
    truncate(0);
    return 0;
  }
  VQstatus st = resize(other._msize);
  if (st != 0) return st;
  for (uint32_t i = 0; i < _msize; ++i) slot(i) = other.slot(i);
  return 0;
}

template <class T>
void VQarray<T>::swap(VQarray& other) {
  std::swap(_msize, other._msize);
  std::swap(chunks_, other.chunks_);
  std::swap(_mmaxsize, other._mmaxsize);
  std::swap(_mincr, other._mincr);
  std::swap(_ChunkCount, other._ChunkCount);
  std::swap(tablesize_, other.tablesize_);
}

template <class T>
VQstatus VQarray<T>::passivate(std::ostream& os) const {
  vqputint32(os, static_cast<int32_t>(_msize));
  vqputint32(os, static_cast<int32_t>(_mincr));
  for (uint32_t i = 0; i < _msize; ++i) {
    VQstatus st = slot(i).passivate(os);
    if (st != 0) return st;
  }
  return os ? 0 : vqcode::writefailed;
}

template <class T>
VQstatus VQarray<T>::activate(std::istream& is) {
  if (_msize != 0) return vqcode::noactivate;
  int32_t count;
  int32_t chunk;
  if (!vqgetint32(is, count) || !vqgetint32(is, chunk)) return vqcode::readfailed;
  if (count < 0 || chunk <= 0 || static_cast<uint32_t>(chunk) > VQARRAYMAXCHUNK) return vqcode::noactivate;
  // Elements are read one by one into a fresh array, so that memory grows
  // with the data actually read and a failure leaves this array untouched.
  VQarray fresh(0, static_cast<uint32_t>(chunk));
  for (uint32_t i = 0; i < static_cast<uint32_t>(count); ++i) {
    if (fresh.resize(i + 1) != 0) return vqcode::noactivate;
    if (fresh.slot(i).activate(is) != 0) return vqcode::readfailed;
  }
  swap(fresh);
  return 0;
}

template <class T>
void VQarray<T>::dump(std::ostream& os, int& depth) const {
  VQobject::dumpintro(os, "VQarray: [@(#)vqtmplar\t1.54 07/18/96]:", depth);
  VQobject::dumpindent(os, depth);
  os << " _msize> " << _msize << " _mmaxsize> " << _mmaxsize << "\n";
  VQobject::dumpindent(os, depth);
  os << " _mincr> " << _mincr << "\n";
  VQobject::dumpindent(os, depth);
  os << " _ChunkCount> " << _ChunkCount << "\n";
  if (_ChunkCount > 0) {
    for (uint32_t i = 0; i < _msize; ++i) {
      VQobject::dumpindent(os, depth);
      os << i << " ";
      slot(i).dump(os, depth);
      os << "\n";
    }
  }
  VQobject::dumpend(os, depth);
}
