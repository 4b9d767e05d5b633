#include "classes/vqnttmpl.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "classes/vqcodes.h"
#include "classes/vqstream.h"
#include "platform/charset.h"

namespace {

template <class T>
T* newarray(uint32_t n) {
  return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// How many of a name's compared bytes a hash slot holds.
constexpr uint32_t kinline = 23;
// The state of a slot whose name has more than kinline compared bytes.
constexpr uint8_t klong = 0xFF;
// The state of a slot whose name has no text: it compares equal only to
// another name without text (a stream can bring one).
constexpr uint8_t knotext = 0xFE;

struct Identity {
  unsigned char map[256];
  Identity() {
    for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
  }
};

const unsigned char* identity() {
  static const Identity table;
  return table.map;
}

}  // namespace

// A slot of the hash of names. state is 0 for an empty slot, n + 1 for a
// name of n compared bytes (all of them in key, the rest of key zero), klong
// for a longer name (its first kinline bytes in key), knotext for a name
// without text.
struct VQnthashslot {
  uint32_t hash;
  int32_t code;
  uint8_t state;
  unsigned char key[kinline];
};
static_assert(sizeof(VQnthashslot) == 32, "two slots to a cache line");

namespace {

// A name's hash, state and key as its slot holds them. The compared bytes
// of a name are those its comparison looks at: up to the first NUL, each
// through the ANSI upper-case mapping when the table is case-blind; two
// names compare equal exactly when these bytes are the same.
void hashkey(const VQstring& name, bool casesensitive, VQnthashslot& k) {
  const unsigned char* text = reinterpret_cast<const unsigned char*>(name.c_str());
  const unsigned char* fold = casesensitive ? identity() : vqplat::ansiuppertable();
  std::memset(k.key, 0, kinline);
  uint64_t h = 0x243F6A8885A308D3u;
  uint64_t word = 0;
  uint32_t n = 0;
  for (unsigned char c; (c = text[n]) != 0; ++n) {
    c = fold[c];
    if (n < kinline) k.key[n] = c;
    word = (word << 8) | c;
    if ((n & 7) == 7) {
      h = (h ^ word) * 0x9E3779B97F4A7C15u;
      word = 0;
    }
  }
  h = (h ^ word ^ (uint64_t{n} << 56)) * 0x9E3779B97F4A7C15u;
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9u;
  h ^= h >> 32;
  k.hash = static_cast<uint32_t>(h);
  k.state = name.text() == nullptr ? knotext : n <= kinline ? static_cast<uint8_t>(n + 1) : klong;
}

bool samekey(const VQnthashslot& a, const VQnthashslot& b) {
  return a.hash == b.hash && a.state == b.state && std::memcmp(a.key, b.key, kinline) == 0;
}

// Places a slot in a table that has an empty one.
void place(VQnthashslot* slots, uint32_t mask, const VQnthashslot& s) {
  uint32_t i = s.hash & mask;
  while (slots[i].state != 0) i = (i + 1) & mask;
  slots[i] = s;
}

// Only a name with blanks at either end needs a trimmed copy.
const VQstring& trimmedname(const VQstring& name, VQstring& trimmed) {
  uint32_t len = name.length();
  if (len > 0 && (vqisblank(name.text()[0]) || vqisblank(name.text()[len - 1]))) {
    trimmed = name;
    trimmed.trim();
    return trimmed;
  }
  return name;
}

}  // namespace

VQnt::VQnt(uint32_t initialslots, int32_t extendsize, bool casesensitive)
    : names_(0, 8),
      index_(nullptr),
      nextcode_(1),
      codes_(nullptr),
      extendsize_(extendsize),
      frozen_(0),
      casesensitive_(casesensitive ? 1 : 0),
      count_(0),
      slots_(0),
      hash_(nullptr),
      hashmask_(0),
      hashused_(0),
      ordered_(1) {
  (void)setslots(initialslots);  // a constructor leaves no slots on refusal
}

VQnt::VQnt(const VQnt& other)
    : VQobject(other),
      names_(0, 8),
      index_(nullptr),
      nextcode_(1),
      codes_(nullptr),
      extendsize_(other.extendsize_),
      frozen_(0),
      casesensitive_(other.casesensitive_),
      count_(0),
      slots_(0),
      hash_(nullptr),
      hashmask_(0),
      hashused_(0),
      ordered_(1) {
  copyfrom(other);
}

VQnt& VQnt::operator=(const VQnt& other) {
  if (this != &other) copyfrom(other);
  return *this;
}

void VQnt::copyfrom(const VQnt& other) {
  VQnt fresh(0, other.extendsize_, other.casesensitive_ != 0);
  if (fresh.setslots(other.count_) != 0) return;
  for (uint32_t i = 0; i < other.count_; ++i) {
    fresh.names_[i] = other.names_[i];
    fresh.codes_[i] = other.codes_[i];
    fresh.index_[i] = other.index_[i];
  }
  fresh.count_ = other.count_;
  fresh.nextcode_ = other.nextcode_;
  swapentries(fresh);
  ordered_ = other.ordered_;
  (void)rebuildhash();  // without a hash the look-ups search the index
}

void VQnt::checkorder() {
  ordered_ = 1;
  for (uint32_t k = 1; k < count_ && ordered_; ++k)
    if (comparenames(names_[index_[k - 1]], names_[index_[k]]) >= 0) ordered_ = 0;
  (void)rebuildhash();  // without a hash the look-ups search the index
}

void VQnt::swapentries(VQnt& other) {
  names_.swap(other.names_);
  std::swap(index_, other.index_);
  std::swap(nextcode_, other.nextcode_);
  std::swap(codes_, other.codes_);
  std::swap(extendsize_, other.extendsize_);
  std::swap(casesensitive_, other.casesensitive_);
  std::swap(count_, other.count_);
  std::swap(slots_, other.slots_);
  std::swap(hash_, other.hash_);
  std::swap(hashmask_, other.hashmask_);
  std::swap(hashused_, other.hashused_);
  std::swap(ordered_, other.ordered_);
}

VQnt::~VQnt() {
  std::free(hash_);
  std::free(index_);
  std::free(codes_);
  names_.truncate(0);
}

int VQnt::comparenames(const VQstring& a, const VQstring& b) const {
  int c = casesensitive_ ? vqstringcompare(a, b) : vqstricmp(a.text(), b.text());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

VQstatus VQnt::checkname(const VQstring& name) const { return name.length() == 0 ? vqcode::ntbadname : 0; }

bool VQnt::findname(const VQstring& name, uint32_t& entry, uint32_t& position) const {
  VQstring trimmed;
  const VQstring* key = &trimmedname(name, trimmed);
  // Positions are searched in 64 bits: an empty table has no "count - 1".
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(count_) - 1;
  while (low <= high) {
    int64_t middle = low + (high - low) / 2;
    const uint32_t e = index_[middle];
    const int c = comparenames(*key, names_[e]);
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

// name is trimmed.
bool VQnt::findhashed(const VQstring& name, int32_t& code) const {
  VQnthashslot k;
  hashkey(name, casesensitive_ != 0, k);
  for (uint32_t i = k.hash & hashmask_;; i = (i + 1) & hashmask_) {
    const VQnthashslot& s = hash_[i];
    if (s.state == 0) return false;
    if (!samekey(s, k)) continue;
    uint32_t e;
    // A long name's slot holds only its beginning.
    if (s.state == klong && !(findcode(s.code, e) && comparenames(name, names_[e]) == 0)) continue;
    code = s.code;
    return true;
  }
}

bool VQnt::findentry(const VQstring& name, uint32_t& entry) const {
  if (hash_ == nullptr) {
    uint32_t position;
    return findname(name, entry, position);
  }
  VQstring trimmed;
  int32_t code;
  return findhashed(trimmedname(name, trimmed), code) && findcode(code, entry);
}

void VQnt::freehash() {
  std::free(hash_);
  hash_ = nullptr;
  hashmask_ = 0;
  hashused_ = 0;
}

bool VQnt::rebuildhash() {
  freehash();
  if (!ordered_) return false;
  uint32_t size = 8;
  while (count_ * uint64_t{4} > size * uint64_t{3}) size *= 2;
  hash_ = newarray<VQnthashslot>(size);
  if (hash_ == nullptr) return false;
  hashmask_ = size - 1;
  for (uint32_t i = 0; i < count_; ++i) {
    VQnthashslot s;
    hashkey(names_[i], casesensitive_ != 0, s);
    s.code = codes_[i];
    place(hash_, hashmask_, s);
  }
  hashused_ = count_;
  return true;
}

// name is not in the hash yet. A hash that cannot grow is given up.
bool VQnt::hashinsert(const VQstring& name, int32_t code) {
  if (hash_ == nullptr) return false;
  uint32_t size = hashmask_ + 1;
  if ((hashused_ + uint64_t{1}) * 4 > size * uint64_t{3}) {
    VQnthashslot* grown = newarray<VQnthashslot>(size * 2);
    if (grown == nullptr) {
      freehash();
      return false;
    }
    for (uint32_t i = 0; i < size; ++i)
      if (hash_[i].state != 0) place(grown, size * 2 - 1, hash_[i]);
    std::free(hash_);
    hash_ = grown;
    hashmask_ = size * 2 - 1;
  }
  VQnthashslot s;
  hashkey(name, casesensitive_ != 0, s);
  s.code = code;
  place(hash_, hashmask_, s);
  ++hashused_;
  return true;
}

// Takes out the slot of code, which holds name, and closes the gap: each
// later slot of the run that may sit where its probe would still reach it
// moves back into the hole.
void VQnt::hashremove(const VQstring& name, int32_t code) {
  if (hash_ == nullptr) return;
  VQnthashslot k;
  hashkey(name, casesensitive_ != 0, k);
  uint32_t hole = k.hash & hashmask_;
  for (; hash_[hole].state != 0; hole = (hole + 1) & hashmask_)
    if (hash_[hole].code == code) break;
  if (hash_[hole].state == 0) return;
  for (uint32_t j = (hole + 1) & hashmask_; hash_[j].state != 0; j = (j + 1) & hashmask_) {
    const uint32_t home = hash_[j].hash & hashmask_;
    // home lies cyclically in (hole, j]: the slot must stay.
    const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (stays) continue;
    hash_[hole] = hash_[j];
    hole = j;
  }
  hash_[hole] = VQnthashslot{};
  --hashused_;
}

bool VQnt::findcode(int32_t code, uint32_t& entry) const {
  if (count_ == 0) return false;
  int64_t first = codes_[0];
  int64_t next = nextcode_;
  if (code < first || code >= next) return false;
  int64_t guess = static_cast<int64_t>(static_cast<double>(code - first) / static_cast<double>(next - first) * count_);
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(count_) - 1;
  // Each round moves low or high past the guess, so the loop ends.
  while (low <= high) {
    if (guess < low) guess = low;
    if (guess > high) guess = high;
    int64_t d = static_cast<int64_t>(code) - codes_[guess];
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
  if (frozen_) return vqcode::ntfrozen;
  VQstatus st = checkname(name);
  if (st != 0) return st;
  uint32_t e;
  uint32_t position;
  if (findname(name, e, position)) return vqcode::ntnameused;
  // Checked before anything is stored: the code must lie above every code
  // in use, and a code taken from the next code must still fit an int32.
  int64_t newcode = code != 0 ? code : static_cast<int64_t>(nextcode_);
  if (code != 0 && newcode < static_cast<int64_t>(nextcode_)) return vqcode::ntcodeused;
  if (newcode > INT32_MAX) return vqcode::ntcodeused;
  if (count_ == slots_) {
    // A table that may not grow refuses the entry rather than store it out
    // of range.
    if (extendsize_ <= 0) return vqcode::ntbadslot;
    st = setslots(slots_ + static_cast<uint32_t>(extendsize_));
    if (vqcode::isfailure(st)) return st;
  }
  if (names_.size() <= count_) {
    uint32_t grow = extendsize_ > 0 ? static_cast<uint32_t>(extendsize_) : 1;
    st = names_.resize(count_ + grow);
    if (st != 0) return st;
  }
  names_[count_] = name;
  codes_[count_] = static_cast<int32_t>(newcode);
  nextcode_ = static_cast<uint32_t>(newcode) + 1;
  code = static_cast<int32_t>(newcode);
  std::memmove(index_ + position + 1, index_ + position, (count_ - position) * sizeof(uint32_t));
  index_[position] = count_;
  entry = count_;
  ++count_;
  if (!hashinsert(names_[entry], code)) (void)rebuildhash();  // without a hash the look-ups search the index
  return 0;
}

VQstatus VQnt::setslots(uint32_t n) {
  if (n > VQNTMAXSLOTS) return vqcode::nttoolarge;
  if (n < count_) n = count_;
  uint32_t* index = nullptr;
  int32_t* codes = nullptr;
  if (n != 0) {
    index = newarray<uint32_t>(n);
    codes = newarray<int32_t>(n);
    if (index == nullptr || codes == nullptr) {
      std::free(index);
      std::free(codes);
      return vqcode::newfailed;
    }
  }
  if (names_.resize(n) != 0) {
    std::free(index);
    std::free(codes);
    return vqcode::newfailed;
  }
  if (count_ > 0) {
    std::memcpy(index, index_, count_ * sizeof(uint32_t));
    std::memcpy(codes, codes_, count_ * sizeof(int32_t));
  }
  std::free(index_);
  std::free(codes_);
  index_ = index;
  codes_ = codes;
  slots_ = n;
  return 0;
}

VQstatus VQnt::removeat(uint32_t i) {
  hashremove(names_[i], codes_[i]);
  (void)names_.remove(i);  // the index is in range: the name goes with its code
  --count_;
  std::memmove(codes_ + i, codes_ + i + 1, (count_ - i) * sizeof(int32_t));
  uint32_t out = 0;
  for (uint32_t k = 0; k <= count_; ++k) {
    uint32_t e = index_[k];
    if (e == i) continue;
    index_[out++] = e > i ? e - 1 : e;
  }
  // An empty table is in name order whatever was read into it before.
  if (count_ == 0 && !ordered_) checkorder();
  return 0;
}

VQstatus VQnt::compact() { return setslots(count_); }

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
  if (present && other != i) return vqcode::ntnameused;
  uint32_t e;
  uint32_t old;
  if (!findname(names_[i], e, old) || e != i) return vqcode::impossible;
  // A spelling that compares equal has the same slot.
  if (!present) hashremove(names_[i], codes_[i]);
  names_[i] = newname;
  // Its own name, or a spelling that compares equal: nothing moves.
  if (present) return 0;
  if (!hashinsert(names_[i], codes_[i])) (void)rebuildhash();  // without a hash the look-ups search the index
  if (old < target) {
    --target;
    std::memmove(index_ + old, index_ + old + 1, (target - old) * sizeof(uint32_t));
  } else if (old > target) {
    std::memmove(index_ + target + 1, index_ + target, (old - target) * sizeof(uint32_t));
  }
  index_[target] = i;
  return 0;
}

VQstatus VQnt::renamecode(int32_t code, VQstring& newname) {
  if (frozen_) return vqcode::ntfrozen;
  uint32_t i;
  if (!findcode(code, i)) return vqcode::ntnocode;
  return rename(i, newname);
}

VQstatus VQnt::renamename(const VQstring& oldname, VQstring& newname) {
  if (frozen_) return vqcode::ntfrozen;
  uint32_t i;
  if (!findentry(oldname, i)) return vqcode::ntnoname;
  return rename(i, newname);
}

VQstatus VQnt::removecode(int32_t code) {
  if (frozen_) return vqcode::ntfrozen;
  uint32_t i;
  if (!findcode(code, i)) return vqcode::ntnocode;
  return removeat(i);
}

VQstatus VQnt::removename(const VQstring& name) {
  if (frozen_) return vqcode::ntfrozen;
  uint32_t i;
  if (!findentry(name, i)) return vqcode::ntnoname;
  return removeat(i);
}

VQstatus VQnt::removeall() {
  if (frozen_) return vqcode::ntfrozen;
  while (count_ > 0) {
    VQstatus st = removeat(count_ - 1);
    if (st != 0) return st;
  }
  return 0;
}

VQstatus VQnt::clear() { return removeall(); }

VQstatus VQnt::codeof(const VQstring& name, int32_t& code) const {
  if (hash_ != nullptr) {
    VQstring trimmed;
    return findhashed(trimmedname(name, trimmed), code) ? VQstatus(0) : VQstatus(vqcode::ntnoname);
  }
  uint32_t i;
  uint32_t position;
  if (!findname(name, i, position)) return vqcode::ntnoname;
  code = codes_[i];
  return 0;
}

VQstatus VQnt::nameof(int32_t code, VQstring& name) const {
  const VQstring* found = namefor(code);
  if (found == nullptr) return vqcode::ntnocode;
  name = *found;
  return 0;
}

const VQstring* VQnt::namefor(int32_t code) const {
  uint32_t i;
  return findcode(code, i) ? &names_[i] : nullptr;
}

bool VQnt::codeat(uint32_t i, int32_t& code) const {
  if (i >= count_) return false;
  code = codes_[i];
  return true;
}

bool VQnt::nameat(uint32_t i, VQstring& name) const {
  if (i >= count_) return false;
  name = names_[i];
  return true;
}

int32_t VQnt::entrycode(uint32_t k) const { return k >= 1 && k <= count_ ? codes_[k - 1] : 0; }

int32_t VQnt::alphacode(uint32_t k) const { return k >= 1 && k <= count_ ? codes_[index_[k - 1]] : 0; }

int32_t VQnt::entryat(uint32_t i, bool nameorder) const {
  if (i >= count_) return -1;
  return static_cast<int32_t>(nameorder ? index_[i] : i);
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
  if (i >= count_) return false;
  return vqwildcardmatchnocase(names_[i].text(), pattern);
}

VQstatus VQnt::search(const char* pattern, VQarray<VQstring>& out, bool exact, bool nameorder) const {
  for (uint32_t k = 0; k < count_; ++k) {
    uint32_t i = nameorder ? index_[k] : k;
    const VQstring& name = names_[i];
    if (!vqwildcardmatch(name.text(), pattern, exact)) continue;
    VQstatus st = out.append(name);
    if (st != 0) return st;
  }
  return 0;
}

int32_t VQnt::foreach (VQntfunc fn, void* user, bool nameorder) const {
  int32_t counted = 0;
  for (uint32_t k = 0; k < count_; ++k) {
    uint32_t i = nameorder ? index_[k] : k;
    int32_t r = fn(names_[i], codes_[i], user);
    if (r < 0) return r;
    if (r > 0) ++counted;
  }
  return counted;
}

bool VQnt::freeze(bool flag) {
  uint8_t f = flag ? 1 : 0;
  bool changed = f != frozen_;
  frozen_ = f;
  return changed;
}

int32_t VQnt::setcasesensitive(bool flag) {
  if (count_ != 0) return vqcode::genericerror;
  casesensitive_ = flag ? 1 : 0;
  return 0;
}

VQstatus VQnt::passivate(std::ostream& os) const {
  VQstatus st = VQobject::passivate(os);
  if (st != 0) return st;
  vqputint32(os, static_cast<int32_t>(count_));
  vqputint32(os, extendsize_);
  vqputint32(os, static_cast<int32_t>(nextcode_));
  for (uint32_t i = 0; i < count_; ++i) vqputint32(os, codes_[i]);
  for (uint32_t i = 0; i < count_; ++i) vqputint32(os, static_cast<int32_t>(index_[i]));
  for (uint32_t i = 0; i < count_; ++i) {
    st = names_[i].passivate(os);
    if (st != 0) return st;
  }
  return os ? 0 : vqcode::writefailed;
}

VQstatus VQnt::activate(std::istream& is) {
  if (frozen_) return vqcode::ntfrozen;
  VQstatus st = VQobject::activate(is);
  if (st != 0) return st;
  int32_t count;
  if (!vqgetint32(is, count)) return vqcode::readfailed;
  if (count < 0 || static_cast<uint32_t>(count) > VQNTMAXSLOTS) return vqcode::nttoolarge;
  uint32_t n = static_cast<uint32_t>(count);
  int32_t extend;
  int32_t next;
  if (!vqgetint32(is, extend) || !vqgetint32(is, next)) return vqcode::readfailed;
  // Codes and index are gathered as they arrive, so that memory follows the
  // data actually read rather than the count.
  std::vector<int32_t> codes;
  std::vector<uint32_t> index;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t c;
    if (!vqgetint32(is, c)) return vqcode::readfailed;
    // The look-ups by code search the codes as ascending and below the next
    // code: a stream that breaks either would hide its own entries.
    if ((i > 0 && c <= codes.back()) || int64_t{c} >= int64_t{static_cast<uint32_t>(next)}) return vqcode::readfailed;
    codes.push_back(c);
  }
  // The index must be a permutation of the entries, or lookups would read
  // outside the arrays.
  std::vector<bool> seen(n, false);
  for (uint32_t i = 0; i < n; ++i) {
    int32_t e;
    if (!vqgetint32(is, e)) return vqcode::readfailed;
    if (e < 0 || static_cast<uint32_t>(e) >= n || seen[static_cast<uint32_t>(e)]) return vqcode::readfailed;
    seen[static_cast<uint32_t>(e)] = true;
    index.push_back(static_cast<uint32_t>(e));
  }
  // Read into a fresh table and take it over only when all of it was read.
  VQnt fresh(0, 0, casesensitive_ != 0);
  st = fresh.setslots(n);
  if (st != 0) return st;
  for (uint32_t i = 0; i < n; ++i) {
    st = fresh.names_[i].activate(is);
    if (st != 0) return st;
    fresh.codes_[i] = codes[i];
    fresh.index_[i] = index[i];
  }
  fresh.count_ = n;
  fresh.extendsize_ = extend;
  fresh.nextcode_ = static_cast<uint32_t>(next);
  swapentries(fresh);
  checkorder();
  return 0;
}

void VQnt::dump(std::ostream& os, int& depth) const {
  dumpintro(os, "VQnt [$Workfile: vqnttmpl $ $Revision: 13 $]:", depth);
  dumpindent(os, depth);
  os << "Table contains " << count_ << " entries, with " << slots_ << " total slots allocated.\n";
  dumpindent(os, depth);
  os << "Extend size is " << extendsize_ << " slots and the next iCode is " << nextcode_ << ".\n";
  for (uint32_t i = 0; i < count_; ++i) {
    dumpindent(os, depth);
    os << codes_[i] << ". " << names_[i] << "\n";
  }
  dumpindent(os, depth);
  os << "Alphabetical index:\n";
  for (uint32_t k = 0; k < count_; ++k) {
    dumpindent(os, depth);
    os << names_[index_[k]] << "\n";
  }
  VQobject::dump(os, depth);
  dumpend(os, depth);
}
