#include "classes/vqnttmpl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "classes/vqstream.h"

namespace {

template <class T>
T* newarray(uint32_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

}  // namespace

VQnt::VQnt(uint32_t initialslots, int32_t extendsize, bool casesensitive)
    : _names(0, 8),
      _index(nullptr),
      _nextcode(1),
      _codes(nullptr),
      _extendsize(extendsize),
      _frozen(0),
      _casesensitive(casesensitive ? 1 : 0),
      _count(0),
      _slots(0) {
  setslots(initialslots);
}

VQnt::VQnt(const VQnt& other)
    : VQobject(other),
      _names(0, 8),
      _index(nullptr),
      _nextcode(1),
      _codes(nullptr),
      _extendsize(other._extendsize),
      _frozen(0),
      _casesensitive(other._casesensitive),
      _count(0),
      _slots(0) {
  copyfrom(other);
}

VQnt& VQnt::operator=(const VQnt& other) {
  if (this != &other) copyfrom(other);
  return *this;
}

void VQnt::copyfrom(const VQnt& other) {
  VQnt fresh(0, other._extendsize, other._casesensitive != 0);
  if (fresh.setslots(other._count) != 0) return;
  for (uint32_t i = 0; i < other._count; ++i) {
    fresh._names[i] = other._names[i];
    fresh._codes[i] = other._codes[i];
    fresh._index[i] = other._index[i];
  }
  fresh._count = other._count;
  fresh._nextcode = other._nextcode;
  swapentries(fresh);
}

void VQnt::swapentries(VQnt& other) {
  _names.swap(other._names);
  std::swap(_index, other._index);
  std::swap(_nextcode, other._nextcode);
  std::swap(_codes, other._codes);
  std::swap(_extendsize, other._extendsize);
  std::swap(_casesensitive, other._casesensitive);
  std::swap(_count, other._count);
  std::swap(_slots, other._slots);
}

VQnt::~VQnt() {
  std::free(_index);
  std::free(_codes);
  _names.truncate(0);
}

int VQnt::comparenames(const VQstring& a, const VQstring& b) const {
  int c = _casesensitive ? vqstringcompare(a, b) : vqstricmp(a.text(), b.text());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

VQstatus VQnt::checkname(const VQstring& name) const { return name.length() == 0 ? -12005 : 0; }

bool VQnt::findname(const VQstring& name, uint32_t& entry, uint32_t& position) const {
  // Only a name with blanks at either end needs a trimmed copy.
  const VQstring* key = &name;
  VQstring trimmed;
  uint32_t len = name.length();
  if (len > 0 && (vqisblank(name.text()[0]) || vqisblank(name.text()[len - 1]))) {
    trimmed = name;
    trimmed.trim();
    key = &trimmed;
  }
  // Positions are searched in 64 bits: an empty table has no "count - 1".
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(_count) - 1;
  while (low <= high) {
    int64_t middle = low + (high - low) / 2;
    uint32_t e = _index[middle];
    int c = comparenames(*key, _names[e]);
    if (c == 0) {
      entry = e;
      position = static_cast<uint32_t>(middle);
      return true;
    }
    if (c > 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  position = static_cast<uint32_t>(low);
  return false;
}

bool VQnt::findcode(int32_t code, uint32_t& entry) const {
  if (_count == 0) return false;
  int64_t first = _codes[0];
  int64_t next = _nextcode;
  if (code < first || code >= next) return false;
  int64_t guess = static_cast<int64_t>(static_cast<double>(code - first) / static_cast<double>(next - first) * _count);
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(_count) - 1;
  // Each round moves low or high past the guess, so the loop ends.
  while (low <= high) {
    if (guess < low) guess = low;
    if (guess > high) guess = high;
    int64_t d = static_cast<int64_t>(code) - _codes[guess];
    if (d == 0) {
      entry = static_cast<uint32_t>(guess);
      return true;
    }
    if (d > 0) {
      low = guess + 1;
    } else {
      high = guess - 1;
    }
    guess += d;
  }
  return false;
}

VQstatus VQnt::add(VQstring& name, uint32_t& entry, int32_t& code) {
  name.trim();
  if (_frozen) return -12000;
  VQstatus st = checkname(name);
  if (st != 0) return st;
  uint32_t e;
  uint32_t position;
  if (findname(name, e, position)) return -12003;
  // Checked before anything is stored: the code must lie above every code
  // in use, and a code taken from the next code must still fit an int32.
  int64_t newcode = code != 0 ? code : static_cast<int64_t>(_nextcode);
  if (code != 0 && newcode < static_cast<int64_t>(_nextcode)) return -12004;
  if (newcode > INT32_MAX) return -12004;
  if (_count == _slots) {
    // A table that may not grow refuses the entry rather than store it out
    // of range.
    if (_extendsize <= 0) return -12006;
    st = setslots(_slots + static_cast<uint32_t>(_extendsize));
    if (st != 0 && st > -30000) return st;
  }
  if (_names.size() <= _count) {
    uint32_t grow = _extendsize > 0 ? static_cast<uint32_t>(_extendsize) : 1;
    st = _names.resize(_count + grow);
    if (st != 0) return st;
  }
  _names[_count] = name;
  _codes[_count] = static_cast<int32_t>(newcode);
  _nextcode = static_cast<uint32_t>(newcode) + 1;
  code = static_cast<int32_t>(newcode);
  std::memmove(_index + position + 1, _index + position, (_count - position) * sizeof(uint32_t));
  _index[position] = _count;
  entry = _count;
  ++_count;
  return 0;
}

VQstatus VQnt::setslots(uint32_t n) {
  if (n > VQNTMAXSLOTS) return -12010;
  if (n < _count) n = _count;
  uint32_t* index = nullptr;
  int32_t* codes = nullptr;
  if (n != 0) {
    index = newarray<uint32_t>(n);
    codes = newarray<int32_t>(n);
    if (index == nullptr || codes == nullptr) {
      std::free(index);
      std::free(codes);
      return -10001;
    }
  }
  if (_names.resize(n) != 0) {
    std::free(index);
    std::free(codes);
    return -10001;
  }
  if (_count > 0) {
    std::memcpy(index, _index, _count * sizeof(uint32_t));
    std::memcpy(codes, _codes, _count * sizeof(int32_t));
  }
  std::free(_index);
  std::free(_codes);
  _index = index;
  _codes = codes;
  _slots = n;
  return 0;
}

VQstatus VQnt::removeat(uint32_t i) {
  _names.remove(i);
  --_count;
  std::memmove(_codes + i, _codes + i + 1, (_count - i) * sizeof(int32_t));
  uint32_t out = 0;
  for (uint32_t k = 0; k <= _count; ++k) {
    uint32_t e = _index[k];
    if (e == i) continue;
    _index[out++] = e > i ? e - 1 : e;
  }
  return 0;
}

VQstatus VQnt::compact() { return setslots(_count); }

VQstatus VQnt::addname(VQstring& name, int32_t& code) {
  uint32_t entry;
  code = 0;
  return add(name, entry, code);
}

VQstatus VQnt::rename(uint32_t i, VQstring& newname) {
  newname.trim();
  VQstatus st = checkname(newname);
  if (st != 0) return st;
  uint32_t other;
  uint32_t target;
  bool present = findname(newname, other, target);
  if (present && other != i) return -12003;
  uint32_t e;
  uint32_t old;
  if (!findname(_names[i], e, old) || e != i) return -10004;
  _names[i] = newname;
  // Its own name, or a spelling that compares equal: nothing moves.
  if (present) return 0;
  if (old < target) {
    --target;
    std::memmove(_index + old, _index + old + 1, (target - old) * sizeof(uint32_t));
  } else if (old > target) {
    std::memmove(_index + target + 1, _index + target, (old - target) * sizeof(uint32_t));
  }
  _index[target] = i;
  return 0;
}

VQstatus VQnt::renamecode(int32_t code, VQstring& newname) {
  if (_frozen) return -12000;
  uint32_t i;
  if (!findcode(code, i)) return -12002;
  return rename(i, newname);
}

VQstatus VQnt::renamename(const VQstring& oldname, VQstring& newname) {
  if (_frozen) return -12000;
  uint32_t i;
  uint32_t position;
  if (!findname(oldname, i, position)) return -12001;
  return rename(i, newname);
}

VQstatus VQnt::removecode(int32_t code) {
  if (_frozen) return -12000;
  uint32_t i;
  if (!findcode(code, i)) return -12002;
  return removeat(i);
}

VQstatus VQnt::removename(const VQstring& name) {
  if (_frozen) return -12000;
  uint32_t i;
  uint32_t position;
  if (!findname(name, i, position)) return -12001;
  return removeat(i);
}

VQstatus VQnt::removeall() {
  if (_frozen) return -12000;
  while (_count > 0) {
    VQstatus st = removeat(_count - 1);
    if (st != 0) return st;
  }
  return 0;
}

VQstatus VQnt::clear() { return removeall(); }

VQstatus VQnt::codeof(const VQstring& name, int32_t& code) const {
  uint32_t i;
  uint32_t position;
  if (!findname(name, i, position)) return -12001;
  code = _codes[i];
  return 0;
}

VQstatus VQnt::nameof(int32_t code, VQstring& name) const {
  uint32_t i;
  if (!findcode(code, i)) return -12002;
  name = _names[i];
  return 0;
}

bool VQnt::codeat(uint32_t i, int32_t& code) const {
  if (i >= _count) return false;
  code = _codes[i];
  return true;
}

bool VQnt::nameat(uint32_t i, VQstring& name) const {
  if (i >= _count) return false;
  name = _names[i];
  return true;
}

int32_t VQnt::entrycode(uint32_t k) const { return k >= 1 && k <= _count ? _codes[k - 1] : 0; }

int32_t VQnt::alphacode(uint32_t k) const { return k >= 1 && k <= _count ? _codes[_index[k - 1]] : 0; }

int32_t VQnt::entryat(uint32_t i, bool nameorder) const {
  if (i >= _count) return -1;
  return static_cast<int32_t>(nameorder ? _index[i] : i);
}

uint32_t VQnt::codeposition(int32_t code) const {
  uint32_t i;
  return findcode(code, i) ? i + 1 : 0;
}

uint32_t VQnt::nameposition(const VQstring& name) const {
  uint32_t i;
  uint32_t position;
  return findname(name, i, position) ? position + 1 : 0;
}

bool VQnt::matchat(const char* pattern, uint32_t i) const {
  if (i >= _count) return false;
  return vqwildcardmatchnocase(_names[i].text(), pattern);
}

VQstatus VQnt::search(const char* pattern, VQarray<VQstring>& out, bool exact, bool nameorder) const {
  for (uint32_t k = 0; k < _count; ++k) {
    uint32_t i = nameorder ? _index[k] : k;
    const VQstring& name = _names[i];
    if (!vqwildcardmatch(name.text(), pattern, exact)) continue;
    VQstatus st = out.append(name);
    if (st != 0) return st;
  }
  return 0;
}

int32_t VQnt::foreach(VQntfunc fn, void* user, bool nameorder) const {
  int32_t counted = 0;
  for (uint32_t k = 0; k < _count; ++k) {
    uint32_t i = nameorder ? _index[k] : k;
    int32_t r = fn(_names[i], _codes[i], user);
    if (r < 0) return r;
    if (r > 0) ++counted;
  }
  return counted;
}

bool VQnt::freeze(bool flag) {
  uint8_t f = flag ? 1 : 0;
  bool changed = f != _frozen;
  _frozen = f;
  return changed;
}

int32_t VQnt::setcasesensitive(bool flag) {
  if (_count != 0) return -1;
  _casesensitive = flag ? 1 : 0;
  return 0;
}

VQstatus VQnt::passivate(std::ostream& os) const {
  VQstatus st = VQobject::passivate(os);
  if (st != 0) return st;
  vqputint32(os, static_cast<int32_t>(_count));
  vqputint32(os, _extendsize);
  vqputint32(os, static_cast<int32_t>(_nextcode));
  for (uint32_t i = 0; i < _count; ++i) vqputint32(os, _codes[i]);
  for (uint32_t i = 0; i < _count; ++i) vqputint32(os, static_cast<int32_t>(_index[i]));
  for (uint32_t i = 0; i < _count; ++i) {
    st = _names[i].passivate(os);
    if (st != 0) return st;
  }
  return os ? 0 : -15001;
}

VQstatus VQnt::activate(std::istream& is) {
  if (_frozen) return -12000;
  VQstatus st = VQobject::activate(is);
  if (st != 0) return st;
  int32_t count;
  if (!vqgetint32(is, count)) return -15000;
  if (count < 0 || static_cast<uint32_t>(count) > VQNTMAXSLOTS) return -12010;
  uint32_t n = static_cast<uint32_t>(count);
  int32_t extend;
  int32_t next;
  if (!vqgetint32(is, extend) || !vqgetint32(is, next)) return -15000;
  // Codes and index are gathered as they arrive, so that memory follows the
  // data actually read rather than the count.
  std::vector<int32_t> codes;
  std::vector<uint32_t> index;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t c;
    if (!vqgetint32(is, c)) return -15000;
    codes.push_back(c);
  }
  // The index must be a permutation of the entries, or lookups would read
  // outside the arrays.
  std::vector<bool> seen(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t e;
    if (!vqgetint32(is, e)) return -15000;
    if (e < 0 || static_cast<uint32_t>(e) >= n || seen[static_cast<uint32_t>(e)]) return -15000;
    seen[static_cast<uint32_t>(e)] = true;
    index.push_back(static_cast<uint32_t>(e));
  }
  // Read into a fresh table and take it over only when all of it was read.
  VQnt fresh(0, 0, _casesensitive != 0);
  st = fresh.setslots(n);
  if (st != 0) return st;
  for (uint32_t i = 0; i < n; ++i) {
    st = fresh._names[i].activate(is);
    if (st != 0) return st;
    fresh._codes[i] = codes[i];
    fresh._index[i] = index[i];
  }
  fresh._count = n;
  fresh._extendsize = extend;
  fresh._nextcode = static_cast<uint32_t>(next);
  swapentries(fresh);
  return 0;
}

void VQnt::dump(std::ostream& os, int& depth) const {
  dumpintro(os, "VQnt [$Workfile: vqnttmpl $ $Revision: 13 $]:", depth);
  dumpindent(os, depth);
  os << "Table contains " << _count << " entries, with " << _slots << " total slots allocated.\n";
  dumpindent(os, depth);
  os << "Extend size is " << _extendsize << " slots and the next iCode is " << _nextcode << ".\n";
  for (uint32_t i = 0; i < _count; ++i) {
    dumpindent(os, depth);
    os << _codes[i] << ". " << _names[i] << "\n";
  }
  dumpindent(os, depth);
  os << "Alphabetical index:\n";
  for (uint32_t k = 0; k < _count; ++k) {
    dumpindent(os, depth);
    os << _names[_index[k]] << "\n";
  }
  VQobject::dump(os, depth);
  dumpend(os, depth);
}
