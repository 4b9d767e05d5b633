/*
 * Finds the installation path in the registry and builds the paths of files below it. A VQpaths
 * tries a primary key and then a second one, keeps the outcome in its status and repeats the
 * search until one succeeds. Its registry calls go through a seam that is either the one set or
 * the machine's own store. A static at the end of the unit builds the process's object before
 * main.
 */
#include "services/vqpaths.h"

#include <cstring>

#include "classes/vqcodes.h"
#include "platform/environment.h"
#include "platform/registry.h"

namespace {

constexpr const char* primarykey = "SOFTWARE\\DARovodi\\VQ\\3.2";
constexpr const char* secondkey = "SOFTWARE\\DARovodi\\VQNS";
constexpr uint32_t pathbuffer = 256;

// The machine's registry store (HKEY_LOCAL_MACHINE).
class VQmachineregistry : public VQregistryseam {
 public:
  int32_t openkey(const char* key) override {
    vqplat::regkey* k = nullptr;
    const int32_t r = vqplat::regopenkey(vqplat::regroot(vqplat::regroots::localmachine), key, false, &k);
    if (r == 0) vqplat::regclosekey(k);
    return r;
  }
  // n takes the buffer size in and is handed on as length whatever the query returned; a key that
  // cannot be opened leaves length 0.
  int32_t readvalue(const char* key, const char* name, char* buffer, uint32_t size, uint32_t& length) override {
    length = 0;
    vqplat::regkey* k = nullptr;
    int32_t r = vqplat::regopenkey(vqplat::regroot(vqplat::regroots::localmachine), key, false, &k);
    if (r != 0) return r;
    uint32_t type = 0, n = size;
    r = vqplat::regqueryvalue(k, name, &type, buffer, &n);
    vqplat::regclosekey(k);
    length = n;
    return r;
  }
  int32_t setvalue(const char* key, const char* name, uint32_t type, const void* data, uint32_t length) override {
    vqplat::regkey* k = nullptr;
    int32_t r = vqplat::regcreatekey(vqplat::regroot(vqplat::regroots::localmachine), key, true, &k);
    if (r != 0) return r;
    r = vqplat::regsetvalue(k, name, type, data, length);
    vqplat::regclosekey(k);
    return r;
  }
};

// Returns the pointer itself by reference, so that setregistryseam can assign through it. The seam
// is not owned here and must outlive its use.
VQregistryseam*& currentseam() {
  static VQregistryseam* seam = nullptr;
  return seam;
}

// Built on first use, so that it serves static constructors of any unit.
VQregistryseam& defaultseam() {
  static VQmachineregistry* machine = new VQmachineregistry;  // lives as long as the process
  return *machine;
}

}  // namespace

VQregistryseam& registryseam() {
  VQregistryseam* s = currentseam();
  return s != nullptr ? *s : defaultseam();
}

void setregistryseam(VQregistryseam* seam) { currentseam() = seam; }

VQpaths::VQpaths() {
  std::string name;
  if (!vqplat::envvalue("DUZIVIZUROZO", name)) {
    systemname_ = "default";
  } else {
    // At most 255 characters are kept: a value of 300 loses its last 45.
    systemname_ = VQstring(name.c_str(), static_cast<uint32_t>(strnlen(name.c_str(), 255)));
  }
  lookup();
}

VQpaths::~VQpaths() {}

void VQpaths::lookup() {
  if (status_ == 0) return;
  VQregistryseam& reg = registryseam();
  const char* key = primarykey;
  int32_t r = reg.openkey(key);
  // The second key is tried only when the first cannot be opened. A first key that opens without
  // the value gives the read's error, with no second attempt.
  if (r != 0) {
    key = secondkey;
    r = reg.openkey(key);
    if (r != 0) {
      status_ = r;
      return;
    }
  }
  char buffer[pathbuffer];
  uint32_t length = 0;
  r = reg.readvalue(key, "InstallationPath", buffer, pathbuffer, length);
  if (r == 0) {
    // The value's type is not checked: the text is what the read returned,
    // up to its first NUL. A value that fills the whole buffer without one
    // does not fit a path of at most 255 characters.
    const uint32_t n = length < pathbuffer ? length : pathbuffer;
    const void* nul = std::memchr(buffer, '\0', n);
    if (nul == nullptr && n >= pathbuffer) {
      r = 234;
    } else {
      // "C:\VQ" stored with its NUL has length 6 and the NUL at offset 5, so 5 characters are
      // taken; stored without it, length 5 gives the same text.
      const uint32_t textlength = nul != nullptr ? static_cast<uint32_t>(static_cast<const char*>(nul) - buffer) : n;
      installationpath_ = VQstring(buffer, textlength);
    }
  }
  status_ = r;
}

VQstatus VQpaths::getpath(VQstatus& status, const VQstring& subdirectory, const VQstring& file, VQstring& path) {
  lookup();
  status = status_;
  if (status_ != 0) return status;
  // With "C:\VQ", "bin" and "vqntlog.dll" the result is "C:\VQ\bin\vqntlog.dll".
  VQstring p = installationpath_ + "\\";
  if (subdirectory.length() > 0) p += subdirectory + "\\";
  path = p + file;
  return status;
}

VQstatus VQpaths::checkstart(int32_t) { return VQstatus(0); }
void VQpaths::notify(int32_t, int32_t) {}
VQstatus VQpaths::checkend(int32_t) { return VQstatus(0); }
VQstatus VQpaths::unsupported(const VQstring&) const { return VQstatus(vqcode::unsupported); }

VQstatus VQpaths::lookupfailure() {
  lookup();
  return status_ != 0 ? VQstatus(status_) : VQstatus(vqcode::unsupported);
}

VQpaths& pathsinit() {
  static VQpaths paths;  // destroyed once, at exit
  return paths;
}

namespace {
// Builds the object before main, as the service programs expect.
VQpaths& builtatstart = pathsinit();
}  // namespace

// These are built after the object above, in the order of this unit, so the VQpaths constructor
// must not use them.
const VQstring vqsubdirnone("");
const VQstring vqsubdirbin("bin");
const VQstring vqsubdirdat("dat");
const VQstring vqsubdirinterfaces("interfaces");
const VQstring vqsubdirlog("log");
const VQstring vqsubdiradm("adm");
