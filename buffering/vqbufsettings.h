// The [APIBUFFER] settings of vqclient.ini and the directory helper.
//
// vqclient.ini is VQHOME\DAT\VQCLIENT.INI, VQHOME coming from VQPC.INI
// [VQPC] in the Windows directory.
#pragma once

#include <cstdint>
#include <string>

#include "classes/vqstatus.h"
#include "classes/vqstring.h"

class VQbufsettings {
 public:
  VQbufsettings() = default;
  VQbufsettings(const VQbufsettings&) = delete;
  VQbufsettings& operator=(const VQbufsettings&) = delete;
  virtual ~VQbufsettings() { forgetlogin(); }

  virtual VQstatus read() = 0;

  // Reads [APIBUFFER] LOGIN from the ini file at path. Without a path it
  // only forgets the login (vqrelay does so once it has logged in).
  void readlogin(const char* path);
  // The login's user name, or its password (empty when none), into an
  // 80-byte buffer, cut to 79 characters. Nothing is copied without a buffer.
  void getloginuser(char* buffer) const;
  void getloginpassword(char* buffer) const;
  bool haslogin() const { return login.length() > 0; }

  int32_t sendrate = 100;           // ms vqrelay sleeps after each send step
  int32_t retryrate = 120;          // s between vqrelay's connection attempts
  int32_t pauserate = 2;            // s vqrelay sleeps with nothing to send
  int32_t maxfilesize = 102400000;  // greatest buffer file size, bytes
  int32_t buf1size = 32768;         // bytes of the primary ring segment
  int32_t buf2size = 32768;         // bytes of the secondary ring segment
  int32_t maxtransferobjs = 500;    // most events taken from the primary per cycle
  int32_t buffering = 0;            // non-zero: home-server puts are buffered
  int32_t dstmismatch = 0;          // s of offset change accepted as DST
  char buf1name[41] = "VQAPINODEBUFFER1MEM";
  char buf1mutexname[41] = "VQAPINODEBUF1MUTEX";
  char buf2name[41] = "VQAPINODEBUFFER2MEM";
  char buf2mutexname[41] = "VQAPINODEBUF2MUTEX";
  char filebufname[41] = "VQAPIFILEBUF";
  char filemutexname[41] = "VQAPINODEFILEMUTEX";

 protected:
  // Clears the login's bytes before they are freed: it holds a password.
  void forgetlogin();

  // One byte n (the user name's length), the n bytes of the user name, then
  // the password; empty when no login is configured. Never logged.
  VQstring login;
};

class VQbufinisettings : public VQbufsettings {
 public:
  // 0, -178 (VQHOME not set) or -157 (path too long); a failure leaves every
  // field as it was. Sizes, rates and counts out of range are mended (and
  // a ring too small to be used is logged, unless ringlines is false: a
  // process that will not make or open the rings has nothing to say of
  // their sizes).
  VQstatus read() override { return read(true); }
  VQstatus read(bool ringlines);
};

// The smallest ring buffer segment taken from the settings: the 36-byte
// header and room for the smallest record there is (an event without a
// value). A larger record is refused by the ring that cannot hold it.
int32_t minringsize();

class VQdirhelper {
 public:
  virtual ~VQdirhelper() {}
  // VQHOME into buffer (length bytes): 0; -157 when it does not fit. Without
  // VQHOME the temporary directory, ending with '/': -181, or -156 when it
  // does not fit.
  virtual VQstatus gethomedir(char* buffer, int32_t length);
  // Replaces the trailing "XXXXXX" of the path in place so that it names no
  // existing file; the path, or null when no such name can be made.
  virtual char* mktemp(char* pathtemplate);
  virtual int32_t status() { return status_; }
  // Called with the path of a newly created buffer file.
  virtual void created(const char* path) { (void)path; }

 private:
  int32_t status_ = 0;
};

// The process's directory helper.
VQdirhelper& getdirhelper();

// The directory part of a stored path, up to and including its last
// separator ('\' or '/'); empty when it has none.
std::string directoryof(const std::string& path);
