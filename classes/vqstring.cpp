/*
 * Keeps counted byte strings in one malloc block with a NUL after the last byte, and compares them
 * and moves them to and from streams. New contents enter through set, which overwrites a block
 * known to be large enough, or through join, which builds a fresh block before freeing the old
 * one. The length field is also the only record of capacity, so both must change together. Writing
 * and reading first try to work inside the stream buffer's own area, and fall back to the checked
 * helpers, which handle the same prefix and bytes in pieces.
 */
#include "classes/vqstring.h"

#include <cstdlib>
#include <cstring>

#include "classes/vqcodes.h"
#include "classes/vqdump.h"
#include "classes/vqstream.h"
#include "platform/charset.h"

// The set is spelled out so that no locale affects it; unlike isspace it also counts backspace and
// bell.
bool vqisblank(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\f':
    case '\b':
    case '\v':
    case '\a': return true;
    default: return false;
  }
}

namespace {

// A block for length bytes and the NUL, or null when the length is refused
// or the allocation fails.
char* newblock(uint64_t length) {
  // The length comes in as 64 bits so that a caller's sum of two uint32 lengths is tested before
  // it can wrap.
  if (length == 0 || length > VQSTRINGMAX) return nullptr;
  return static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
}

// The cap is applied before narrowing: a size of 4294967297 cast straight to uint32 would become 1
// and pass as a valid length.
uint32_t cstrlen(const char* s) {
  if (s == nullptr) return 0;
  size_t n = std::strlen(s);
  // Longer than any string may be: join refuses it.
  return n > VQSTRINGMAX ? VQSTRINGMAX + 1 : static_cast<uint32_t>(n);
}

}  // namespace

VQstring::VQstring(const char* s) : length_(0), text_(nullptr) { settext(s); }

VQstring::VQstring(const char* bytes, uint32_t length) : length_(0), text_(nullptr) { set(length, bytes); }

VQstring::VQstring(char c, uint32_t count) : length_(0), text_(nullptr) {
  char* p = newblock(count);
  // A count of 0 or one above the limit ends here, with no text and length 0.
  if (p == nullptr) return;
  std::memset(p, c, count);
  p[count] = '\0';
  text_ = p;
  length_ = count;
}

// Copying an empty block gives no text, because set frees on length 0; the two empty states are
// not preserved by a copy.
VQstring::VQstring(const VQstring& other) : length_(0), text_(nullptr) { set(other.length_, other.text_); }

VQstring& VQstring::operator=(const VQstring& other) {
  // Without this test, assigning an empty block to itself would turn it into no text.
  if (this != &other) set(other.length_, other.text_);
  return *this;
}

VQstring& VQstring::operator=(const char* s) {
  settext(s);
  return *this;
}

void VQstring::set(uint32_t length, const char* bytes) {
  if (length == 0 || bytes == nullptr || length > VQSTRINGMAX) {
    free();
    return;
  }
  // Only length_ tells how big the block is. A string trimmed from 10 bytes to 4 therefore takes a
  // new block for 6 bytes, although the old one would hold them.
  if (text_ != nullptr && length_ >= length) {
    // The bytes may lie inside this very block.
    std::memmove(text_, bytes, length);
    text_[length] = '\0';
    length_ = length;
    return;
  }
  char* p = newblock(length);
  if (p == nullptr) {
    free();
    return;
  }
  // The copy comes before the old block is freed, since the bytes may point into it.
  std::memcpy(p, bytes, length);
  p[length] = '\0';
  std::free(text_);
  text_ = p;
  length_ = length;
}

void VQstring::settext(const char* s) {
  uint32_t n = cstrlen(s);
  set(n, s);
}

void VQstring::free() {
  std::free(text_);
  // Clearing both fields makes a second call, or the destructor after it, harmless.
  text_ = nullptr;
  length_ = 0;
}

void VQstring::join(uint32_t length1, const char* bytes1, uint32_t length2, const char* bytes2) {
  if (bytes1 == nullptr) length1 = 0;
  if (bytes2 == nullptr) length2 = 0;
  // Two empty ranges give a total of 0, which newblock refuses, so the result is no text and not
  // an empty block.
  uint64_t total = uint64_t{length1} + length2;
  char* p = newblock(total);
  if (p == nullptr) {
    free();
    return;
  }
  if (length1 > 0) std::memcpy(p, bytes1, length1);
  if (length2 > 0) std::memcpy(p + length1, bytes2, length2);
  p[total] = '\0';
  // Freed only after both copies, so appending a string to itself reads valid bytes twice.
  std::free(text_);
  text_ = p;
  length_ = static_cast<uint32_t>(total);
}

VQstring VQstring::operator+(const VQstring& other) const {
  VQstring r;
  r.join(length_, text_, other.length_, other.text_);
  return r;
}

VQstring VQstring::operator+(const char* s) const {
  VQstring r;
  r.join(length_, text_, cstrlen(s), s);
  return r;
}

VQstring VQstring::operator+(char c) const {
  VQstring r;
  r.join(length_, text_, 1, &c);
  return r;
}

VQstring operator+(const char* s, const VQstring& str) {
  VQstring r;
  r.join(cstrlen(s), s, str.length(), str.text());
  return r;
}

VQstring operator+(char c, const VQstring& str) {
  VQstring r;
  r.join(1, &c, str.length(), str.text());
  return r;
}

VQstring& VQstring::operator+=(const VQstring& other) {
  join(length_, text_, other.length_, other.text_);
  return *this;
}

VQstring& VQstring::operator+=(const char* s) {
  join(length_, text_, cstrlen(s), s);
  return *this;
}

VQstring& VQstring::operator+=(char c) {
  join(length_, text_, 1, &c);
  return *this;
}

VQstring VQstring::substr(uint32_t position, uint32_t count) const {
  // Clamping the position first keeps the subtraction below from wrapping. With length 5, position
  // 3 and count 10, rest is 2 and two bytes are taken.
  if (position > length_) position = length_;
  uint32_t rest = length_ - position;
  if (count > rest) count = rest;
  return VQstring(text_ != nullptr ? text_ + position : nullptr, count);
}

void VQstring::upper() {
  if (text_ == nullptr) return;
  for (char* p = text_; *p != '\0'; ++p) *p = vqplat::ansiupper(*p);
}

void VQstring::lower() {
  if (text_ == nullptr) return;
  for (char* p = text_; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
  }
}

void VQstring::trimleading() {
  if (text_ == nullptr) return;
  uint32_t n = 0;
  while (n < length_ && vqisblank(text_[n])) ++n;
  if (n == 0) return;
  // The ranges overlap, hence memmove. For two blanks and "ab", n is 2, two bytes move to the
  // front and the length becomes 2.
  std::memmove(text_, text_ + n, length_ - n);
  length_ -= n;
  text_[length_] = '\0';
}

void VQstring::trimtrailing() {
  if (text_ == nullptr) return;
  while (length_ > 0 && vqisblank(text_[length_ - 1])) --length_;
  // A text of nothing but blanks ends as an empty block, not as no text.
  text_[length_] = '\0';
}

void VQstring::trim() {
  // Trailing blanks go first, so trimleading has fewer bytes to move and finds nothing to do in an
  // all-blank string.
  trimtrailing();
  trimleading();
}

int32_t VQstring::find(const char* s) const {
  if (s == nullptr || text_ == nullptr) return -1;
  const char* p = std::strstr(text_, s);
  return p == nullptr ? -1 : static_cast<int32_t>(p - text_);
}

int vqstringcompare(const VQstring& a, const VQstring& b) {
  if (a.text() == nullptr) return b.text() == nullptr ? 0 : -1;
  if (b.text() == nullptr) return 1;
  // Bytes after an embedded NUL do not count, so strings of different lengths can compare equal.
  int c = std::strcmp(a.text(), b.text());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int vqchricmp(char a, char b) {
  // The signed casts put mapped bytes above 0x7F before ASCII whatever the sign of plain char:
  // 0xC9 counts as -55.
  return static_cast<signed char>(vqplat::ansiupper(a)) - static_cast<signed char>(vqplat::ansiupper(b));
}

int vqstricmp(const char* a, const char* b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  const unsigned char* up = vqplat::ansiuppertable();
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // The same step as vqchricmp, through the table.
    int d = static_cast<signed char>(up[static_cast<unsigned char>(*a)]) -
            static_cast<signed char>(up[static_cast<unsigned char>(*b)]);
    if (d != 0) return d;
  }
  if (*a != '\0') return 1;
  if (*b != '\0') return -1;
  return 0;
}

std::ostream& operator<<(std::ostream& os, const VQstring& str) {
  // Without text nothing is written, not even padding for a field width.
  if (str.text() != nullptr) os << str.text();
  return os;
}

namespace {

uint32_t prefixsize(uint32_t length) {
  if (length <= 63) return 1;
  // 16127 is 0x3EFF. One more would make the high byte 0x3F and the first prefix byte 0xBF, which
  // marks the five-byte form.
  if (length <= 16127) return 2;
  return 5;
}

}  // namespace

VQstatus VQstring::passivate(std::ostream& os) const {
  if (text_ == nullptr && length_ != 0) return vqcode::badpointer;
  char prefix[5];
  uint32_t p = prefixsize(length_);
  if (p == 1) {
    prefix[0] = static_cast<char>(length_);
  } else if (p == 2) {
    // A length of 300 is 0x012C and is written as 0x81 0x2C.
    prefix[0] = static_cast<char>(0x80 | (length_ >> 8));
    prefix[1] = static_cast<char>(length_);
  } else {
    prefix[0] = static_cast<char>(0xBF);
    prefix[1] = static_cast<char>(length_ >> 24);
    prefix[2] = static_cast<char>(length_ >> 16);
    prefix[3] = static_cast<char>(length_ >> 8);
    prefix[4] = static_cast<char>(length_);
  }
  // With room in the stream's put area the form is written there in place.
  std::streambuf* sb = os ? os.rdbuf() : nullptr;
  // Room is asked for prefix and text together, so the form is written here whole or not at all.
  if (char* room = sb != nullptr ? vqbufferareas::room(sb, size_t{p} + length_) : nullptr) {
    std::memcpy(room, prefix, p);
    if (length_ > 0) std::memcpy(room + p, text_, length_);
    vqbufferareas::wrote(sb, size_t{p} + length_);
    return 0;
  }
  if (length_ <= 63) {
    // Short strings go to the stream in one piece.
    char form[64];
    // One prefix byte and at most 63 bytes of text just fill the array.
    form[0] = prefix[0];
    if (length_ > 0) std::memcpy(form + 1, text_, length_);
    vqputbytes(os, form, length_ + 1);
  } else {
    vqputbytes(os, prefix, p);
    vqputbytes(os, text_, length_);
  }
  // Checked for the empty string too: a prefix that never reached the
  // stream is a failed write.
  return os ? 0 : vqcode::writefailed;
}

uint32_t VQstring::streamsize() const {
  // No text takes one prefix byte; 0 marks the state that passivate refuses.
  if (text_ == nullptr) return length_ == 0 ? 1 : 0;
  return length_ + prefixsize(length_);
}

// A whole form in the stream's get area is read there in place: its bytes
// go straight into the string. Anything else (a form that runs past the
// area, a first byte the reader refuses, a block that cannot be had) is
// left to the reads below, which take the bytes as they come.
bool VQstring::activateheld(std::istream& is) {
  std::streambuf* sb = is ? is.rdbuf() : nullptr;
  size_t have = 0;
  const char* held = sb != nullptr ? vqbufferareas::held(sb, have) : nullptr;
  if (held == nullptr || have == 0) return false;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(held);
  if (in[0] & 0x40) return false;
  // 0xBF also has bit 7 set, so it must be tested before the two-byte form.
  const size_t p = in[0] == 0xBF ? 5 : (in[0] & 0x80) ? 2 : 1;
  if (have < p) return false;
  uint32_t length = in[0] & 0x3F;
  if (p == 5) {
    length = (uint32_t{in[1]} << 24) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 8) | in[4];
  } else if (p == 2) {
    // The bytes 0x81 0x2C give 1 * 256 + 44 = 300.
    length = length * 256 + in[1];
  }
  // The prefix is known to be held, so have - p cannot wrap.
  if (length > VQSTRINGMAX || have - p < length) return false;
  if (length == 0) {
    free();
  } else {
    char* block = text_ != nullptr && length_ >= length ? text_ : newblock(length);
    if (block == nullptr) return false;
    std::memcpy(block, held + p, length);
    block[length] = '\0';
    if (block != text_) std::free(text_);
    text_ = block;
    length_ = length;
  }
  // Bytes are taken out only once the string is complete; every earlier false return leaves the
  // stream where it was, and activate starts again from the first byte.
  vqbufferareas::took(sb, p + length);
  return true;
}

VQstatus VQstring::activate(std::istream& is) {
  if (activateheld(is)) return 0;
  uint8_t first;
  if (!vqgetuint8(is, first)) return vqcode::readfailed;
  if (first & 0x40) return vqcode::readfailed;
  uint32_t length;
  if (first == 0xBF) {
    if (!vqgetuint32(is, length)) return vqcode::readfailed;
  } else if (first & 0x80) {
    uint8_t low;
    if (!vqgetuint8(is, low)) return vqcode::readfailed;
    length = (uint32_t{first} & 0x3F) * 256 + low;
  } else {
    length = first & 0x3F;
  }
  // A refusal here leaves the string alone, but the prefix has already been consumed and the bytes
  // after it remain unread.
  if (length > VQSTRINGMAX) return vqcode::toolong;
  if (length == 0) {
    free();
    return 0;
  }
  // The bytes are read aside first, so that a short read leaves the old
  // contents and never exposes bytes that were not read.
  if (length <= 256) {
    char bytes[256];
    if (!vqgetbytes(is, bytes, length)) return vqcode::readfailed;
    // Allocation follows the read, so a failure keeps the old contents although the stream has
    // moved past the form.
    if (text_ == nullptr || length_ < length) {
      char* p = newblock(length);
      if (p == nullptr) return vqcode::newfailed;
      std::free(text_);
      text_ = p;
    }
    std::memcpy(text_, bytes, length);
    text_[length] = '\0';
    length_ = length;
    return 0;
  }
  // When the stream's buffer holds every byte the read cannot come up
  // short: the bytes go straight into a block that has the room.
  if (text_ != nullptr && length_ >= length) {
    size_t have = 0;
    std::streambuf* b = is.rdbuf();
    const char* in = b != nullptr ? vqbufferareas::held(b, have) : nullptr;
    if (in != nullptr && have >= length) {
      std::memcpy(text_, in, length);
      vqbufferareas::took(b, length);
      text_[length] = '\0';
      length_ = length;
      return 0;
    }
  }
  char* p = newblock(length);
  if (p == nullptr) return vqcode::newfailed;
  // Longer texts are read into a separate block, and the old one is given up only after every byte
  // has arrived.
  if (!vqgetbytes(is, p, length)) {
    std::free(p);
    return vqcode::readfailed;
  }
  p[length] = '\0';
  std::free(text_);
  text_ = p;
  length_ = length;
  return 0;
}

void VQstring::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQstring [$Workfile: vqstring $ $Revision: 21 $]", depth);
  vqdumpindent(os, depth);
  os << " Length = " << length_ << ", Data = ";
  // The text stops at its first NUL, so fewer bytes than the printed length may appear.
  if (text_ != nullptr) os << text_;
  os << "\n";
  vqdumpend(os, depth);
}

void VQblob::dump(std::ostream& os, int& depth) const {
  vqdumpintro(os, "VQblob [$Workfile: vqstring $ $Revision: 21 $]", depth);
  vqdumpindent(os, depth);
  os << " Length = " << length_;
  for (uint32_t i = 0; i < length_ && text_ != nullptr; ++i) {
    // True at i = 0 as well, so the first group starts on its own line below the length.
    if (i % 20 == 0) os << "\n";
    os << text_[i] << ' ';
  }
  vqdumpend(os, depth);
}
