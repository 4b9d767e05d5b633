// VQbufbase: the interface every buffer object of the buffering shares (the
// two ring buffers and the buffer file's live header), and the buffering
// code's way into the API library: its message log and its error texts. The
// buffer server and the buffer utility compile the buffering in as their own
// code and link the library, so these calls go through its public header.
#pragma once

#include <cstdint>
#include <string>

#include "classes/vqstatus.h"

class VQbufbase {
 public:
  VQbufbase() : size_(0), open_(0), lockcount_(0) {}
  VQbufbase(const VQbufbase&) = delete;
  VQbufbase& operator=(const VQbufbase&) = delete;

  // Writes a fresh header into the segment.
  virtual VQstatus initheader() = 0;
  // Finishes setting up over a segment (after create; the caller's next
  // step after open).
  virtual VQstatus initexisting() = 0;
  virtual ~VQbufbase() {}
  virtual VQstatus create(int32_t size, const char* name, const char* mutexname) = 0;
  virtual VQstatus open(int32_t size, const char* name, const char* mutexname) = 0;
  virtual VQstatus lock() = 0;
  virtual VQstatus unlock() = 0;
  virtual int32_t headersize() const = 0;
  virtual void forceunlock(const char* name, int32_t size) = 0;
  virtual void release() = 0;

  // One line to the message log with the source "VQ-API".
  static void log(const char* text);
  // The function name under which the library gives the buffering's own
  // codes their texts.
  static constexpr const char* bufferfamily = "vqsn_putsnapshot";
  // The library's text of a code as vqut_strerror gives it for a function's
  // family ("[-158] APIBUFFER:  Error writing to a file"); empty when it has
  // none.
  static std::string codetext(int32_t code, const char* function = bufferfamily);

  // The first shared object or file of this process that could not be made,
  // as "<what> <name>: <system error text>" (empty when none): a program
  // that cannot start says what failed, beyond the log's fixed texts.
  static void notefailure(const char* what, const char* name, int error);
  static void notefailure(const char* what, const char* name, const char* why);
  static const char* firstfailure();

  int32_t segmentsize() const { return size_; }
  bool isopen() const { return open_ != 0; }

 protected:
  int32_t size_;       // bytes of the segment, header included
  int32_t open_;       // 1 once create or open succeeded
  int32_t lockcount_;  // recursion depth of the lock held through this object
};
