/*
 * The base operations transfer no bytes, so a derived class's stream form begins with its own
 * first field.
 */
#include "classes/vqobject.h"
#include "classes/vqcodes.h"

VQstatus VQobject::passivate(std::ostream& os) const { return os ? 0 : vqcode::writefailed; }

VQstatus VQobject::activate(std::istream& is) { return is ? 0 : vqcode::readfailed; }

void VQobject::dump(std::ostream& os, int& depth) const {
  dumpintro(os, "VQobject", depth);
  dumpend(os, depth);
}
