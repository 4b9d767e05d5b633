// VQobject: the base of the streamable classes of the library.
//
// passivate writes an object to a byte stream, activate reads it back, dump
// writes an indented debug text (see classes/vqdump.h). Derived classes call
// the base stream operations first: they only check the stream's state.
#pragma once

#include <istream>
#include <ostream>

#include "classes/vqdump.h"
#include "classes/vqstatus.h"

class VQobject {
 public:
  // -15001 when the stream is in its failed or bad state, else 0.
  virtual VQstatus passivate(std::ostream& os) const;
  // -15000 when the stream is in its failed or bad state, else 0.
  virtual VQstatus activate(std::istream& is);
  // dumpintro with "VQobject", then at once dumpend.
  virtual void dump(std::ostream& os, int& depth) const;

  static void dumpintro(std::ostream& os, const char* header, int& depth) { vqdumpintro(os, header, depth); }
  static void dumpindent(std::ostream& os, int depth) { vqdumpindent(os, depth); }
  static void dumpend(std::ostream& os, int& depth) { vqdumpend(os, depth); }
};
