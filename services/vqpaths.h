// The installation paths: where the historian software is installed on
// this machine (the registry value InstallationPath) and the paths of files
// in its subdirectories. Each service program holds one VQpaths, built
// before main, so the machine root (VQ_SYSROOT) must be set before the
// program starts.
#pragma once

#include <cstdint>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"

// The registry calls of the installation paths and of the event-source
// registration, through a seam that tests can replace. The default one is
// the machine's registry store (HKEY_LOCAL_MACHINE).
class VQregistryseam {
 public:
  virtual ~VQregistryseam() {}
  // Opens HKEY_LOCAL_MACHINE\<key> for reading values: 0 or a Windows
  // error number (2 not found).
  virtual int32_t openkey(const char* key) = 0;
  // Reads a value of that key into buffer (size bytes): 0, 2 not found,
  // 234 when it does not fit; length receives the value's length in bytes.
  virtual int32_t readvalue(const char* key, const char* name, char* buffer, uint32_t size, uint32_t& length) = 0;
  // Creates or opens HKEY_LOCAL_MACHINE\<key> and sets a value of a type
  // (1 string, 2 expandable string, 4 32-bit number): 0 or an error.
  virtual int32_t setvalue(const char* key, const char* name, uint32_t type, const void* data, uint32_t length) = 0;
};

// The seam in use (the default unless a test set another); never null.
VQregistryseam& registryseam();
// Sets the seam (null returns to the default).
void setregistryseam(VQregistryseam* seam);

class VQpaths {
 public:
  VQpaths();
  virtual ~VQpaths();
  VQpaths(const VQpaths&) = delete;
  VQpaths& operator=(const VQpaths&) = delete;

  // Reads the installation path unless it has been read already.
  void lookup();
  // status and result 0 with installation path \ subdirectory \ file (or
  // installation path \ file for an empty subdirectory), the path exactly
  // as the registry holds it; otherwise the registry's error, with path
  // left as it was. A failed lookup is tried again on every call.
  VQstatus getpath(VQstatus& status, const VQstring& subdirectory, const VQstring& file, VQstring& path);

  int32_t status() const { return status_; }
  const VQstring& systemname() const { return systemname_; }
  const VQstring& installationpath() const { return installationpath_; }

  // Members without callers in the system, kept for the programs that
  // derive from this class: the first and third set their result to 0,
  // the second does nothing.
  virtual VQstatus checkstart(int32_t unused);
  virtual void notify(int32_t unused1, int32_t unused2);
  virtual VQstatus checkend(int32_t unused);
  // -10008 ("Unsupported or Unimplemented Call") whatever the arguments.
  VQstatus unsupported(const VQstring& unused) const;
  // The lookup's failure, else -10008.
  VQstatus lookupfailure();

 private:
  int32_t status_ = -1;
  VQstring systemname_;
  VQstring installationpath_;
};

// The process's one VQpaths (built before main by its unit's static).
VQpaths& pathsinit();

// The names of the installation's subdirectories.
extern const VQstring vqsubdirnone;
extern const VQstring vqsubdirbin;
extern const VQstring vqsubdirdat;
extern const VQstring vqsubdirinterfaces;
extern const VQstring vqsubdirlog;
extern const VQstring vqsubdiradm;
