// A byte stream over a file of the platform file layer, for the buffer files
// (APIBUF.DAT, APITMP.DAT and the files vqrelayctl browses), so that every
// write goes through the layer's checks and its test faults.
//
// Reads and writes share one position, as with a C++ file stream opened for
// both. A write that the file does not take fails the stream (badbit) when
// the buffer is flushed: at flush(), at a seek, at a read, or when the
// buffer fills.
#pragma once

#include <cstdint>
#include <iostream>
#include <streambuf>

#include "platform/file.h"

class VQfilestreambuf : public std::streambuf {
 public:
  VQfilestreambuf() = default;
  ~VQfilestreambuf() override { sync(); }
  [[nodiscard]] int open(const char* path, vqplat::fileopen mode);
  // Flushes and closes: 0 or the errno of the first failure.
  [[nodiscard]] int close();
  vqplat::vqfile& file() { return file_; }
  // The file offset of the stream's position.
  int64_t position() const;

 protected:
  int_type overflow(int_type c) override;
  int_type underflow() override;
  int sync() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  [[nodiscard]] bool flushput();
  void leave();

  vqplat::vqfile file_;
  int64_t base_ = 0;  // file offset of the buffer's first byte
  enum { idle, reading, writing } state_ = idle;
  int error_ = 0;
  char buffer_[4096];
};

class VQfilestream : public std::iostream {
 public:
  VQfilestream() : std::iostream(nullptr) { rdbuf(&sb_); }
  // Opens the file; a failure sets failbit and is returned (an errno).
  [[nodiscard]] int open(const char* path, vqplat::fileopen mode);
  [[nodiscard]] int close() { return sb_.close(); }
  vqplat::vqfile& file() { return sb_.file(); }
  VQfilestreambuf& buffer() { return sb_; }

 private:
  VQfilestreambuf sb_;
};
