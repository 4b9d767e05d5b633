// VQnt: a table between names and integer codes.
//
// Entries are kept in code order (codes strictly ascending with the entry
// index) with an alphabetical index beside them: a name's position is found
// by binary search and a code by interpolation search. A look-up that only
// needs a name's code or entry goes through a hash of the names, which gives
// what the binary search would. Names are trimmed of the blank set; with the
// case-sensitive flag clear they compare without case through the ANSI
// mapping.
//
// Index bases differ by member, as callers rely on: entrycode and alphacode
// count k from 1; codeat, nameat and entryat count i from 0; codeposition
// and nameposition return positions from 1, with 0 for absent.
//
// Stream form (big-endian; nothing in the system streams a table): int32
// count, extend size and next code, then count codes, count index elements
// and count names (VQstring form).
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "classes/vqobject.h"
#include "classes/vqstatus.h"
#include "classes/vqstring.h"
#include "classes/vqtmplar.h"

// The most slots a table may have.
constexpr uint32_t VQNTMAXSLOTS = 355000;

// A slot of the hash of names (defined with the table's code).
struct VQnthashslot;

// foreach's callback: a positive result counts, a negative one stops.
typedef int32_t (*VQntfunc)(const VQstring& name, int32_t code, void* user);

class VQnt : public VQobject {
 public:
  // More than VQNTMAXSLOTS initial slots leaves the table without slots.
  VQnt(uint32_t initialslots = 0, int32_t extendsize = 8, bool casesensitive = false);
  VQnt(const VQnt& other);
  VQnt& operator=(const VQnt& other);

  VQstatus passivate(std::ostream& os) const override;
  // -12000 frozen; -15000 stream failure; -12010 count above VQNTMAXSLOTS;
  // -15000 an index that is not a permutation of the entries. The table is
  // unchanged after any failure.
  VQstatus activate(std::istream& is) override;
  void dump(std::ostream& os, int& depth) const override;

  // The table's order of names: -1, 0 or 1.
  int comparenames(const VQstring& a, const VQstring& b) const;
  virtual VQstatus checkname(const VQstring& name) const;
  // Trims name in place. -12000 frozen, -12005 empty name, -12003 name in
  // use, -12004 a code not above every code in use, -12006 no free slot and
  // an extend size of 0 or below, -12010 or -10001 when the table cannot
  // grow. A code of 0 takes the next code and hands it back. After any add
  // the next code is the entry's code + 1.
  virtual VQstatus add(VQstring& name, uint32_t& entry, int32_t& code);
  // -12010 above VQNTMAXSLOTS; fewer than the count means the count;
  // -10001 when the arrays cannot be allocated (the table is unchanged).
  virtual VQstatus setslots(uint32_t n);
  // i must be an entry index below the count.
  virtual VQstatus removeat(uint32_t i);
  virtual ~VQnt();
  virtual VQstatus compact();
  virtual VQstatus addname(VQstring& name, int32_t& code);
  virtual VQstatus renamecode(int32_t code, VQstring& newname);
  virtual VQstatus renamename(const VQstring& oldname, VQstring& newname);
  virtual VQstatus removecode(int32_t code);
  virtual VQstatus removename(const VQstring& name);
  virtual VQstatus removeall();
  virtual VQstatus clear();

  VQstatus codeof(const VQstring& name, int32_t& code) const;  // -12001 absent
  VQstatus nameof(int32_t code, VQstring& name) const;         // -12002 absent
  // The name of a code in place, without a copy; null when absent. Valid
  // until the table changes.
  const VQstring* namefor(int32_t code) const;

  uint32_t count() const { return count_; }
  uint32_t slots() const { return slots_; }
  uint32_t nextcode() const { return nextcode_; }
  int32_t extendsize() const { return extendsize_; }
  bool codeat(uint32_t i, int32_t& code) const;
  bool nameat(uint32_t i, VQstring& name) const;
  int32_t entrycode(uint32_t k) const;
  int32_t alphacode(uint32_t k) const;
  // i, or with nameorder the entry at position i of the name order; -1 when
  // i is not below the count.
  int32_t entryat(uint32_t i, bool nameorder) const;
  uint32_t codeposition(int32_t code) const;
  uint32_t nameposition(const VQstring& name) const;
  bool matchat(const char* pattern, uint32_t i) const;
  VQstatus search(const char* pattern, VQarray<VQstring>& out, bool exact, bool nameorder) const;
  int32_t foreach (VQntfunc fn, void* user, bool nameorder) const;
  bool freeze(bool flag);
  int32_t setcasesensitive(bool flag);

 protected:
  // The entry and index position of name (trimmed copy); when absent, the
  // position is where it would be inserted.
  bool findname(const VQstring& name, uint32_t& entry, uint32_t& position) const;
  bool findcode(int32_t code, uint32_t& entry) const;
  // The entry of name (trimmed copy), through the hash where the table has
  // one, else through findname.
  bool findentry(const VQstring& name, uint32_t& entry) const;
  VQstatus rename(uint32_t i, VQstring& newname);
  void copyfrom(const VQnt& other);
  void swapentries(VQnt& other);
  // The hash of names: kept while it can give what the binary search gives
  // (an index in strict name order); absent otherwise, and then look-ups
  // search the index.
  bool findhashed(const VQstring& name, int32_t& code) const;
  // Builds the hash from every entry; false (and no hash) when it cannot.
  bool rebuildhash();
  // Sets ordered_ from the index, then builds the hash where it may have
  // one.
  void checkorder();
  bool hashinsert(const VQstring& name, int32_t code);
  void hashremove(const VQstring& name, int32_t code);
  void freehash();

  VQarray<VQstring> names_;
  uint32_t* index_;
  uint32_t nextcode_;
  int32_t* codes_;
  int32_t extendsize_;
  uint8_t frozen_;
  uint8_t casesensitive_;
  uint32_t count_;
  uint32_t slots_;
  // Open addressing over hashmask_ + 1 slots (a power of two, at most three
  // quarters used): a name's slot holds its code and the bytes its
  // comparison looks at, so that most look-ups read one cache line.
  VQnthashslot* hash_;
  uint32_t hashmask_;
  uint32_t hashused_;
  // Clear while the index is out of name order or holds names that compare
  // equal (a stream can bring such an index): only the binary search then
  // gives the table's answers.
  uint8_t ordered_;
};
