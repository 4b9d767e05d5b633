/*
 * Tracks the nesting of a text dump in the caller's depth counter, keeping no state here.
 */
#include "classes/vqdump.h"

void vqdumpintro(std::ostream& os, const char* header, int& depth) {
  vqdumpindent(os, depth);
  os << (header ? header : "") << ":" << std::endl;
  ++depth;
}

void vqdumpindent(std::ostream& os, int depth) {
  for (int i = 0; i < depth; ++i) os << "  ";
}

void vqdumpend(std::ostream& os, int& depth) {
  // Returning before the decrement leaves depth at 0, so a later dump still starts unindented.
  if (depth == 0) {
    os << "VQobject::dumpend called without a matching VQobject::dumpintro\n";
    return;
  }
  --depth;
  if (depth == 0) os << "End of Dump\n\n";
}
