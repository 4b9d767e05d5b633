#include "classes/vqobject.h"

VQstatus VQobject::passivate(std::ostream& os) const { return os ? 0 : -15001; }

VQstatus VQobject::activate(std::istream& is) { return is ? 0 : -15000; }

void VQobject::dump(std::ostream& os, int& depth) const {
  dumpintro(os, "VQobject", depth);
  dumpend(os, depth);
}
