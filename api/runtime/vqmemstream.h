// An input stream over bytes held elsewhere, for reading stream forms out
// of a received block without copying it. (VQmembuf is the ring buffer of
// the buffering; this reader has a name of its own.)
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <vector>

class VQmemreadbuf : public std::streambuf {
 public:
  VQmemreadbuf(const uint8_t* data, size_t size) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(p, p, p + size);
  }
};

class VQmemistream : public std::istream {
 public:
  VQmemistream(const uint8_t* data, size_t size) : std::istream(nullptr), buf_(data, size) { rdbuf(&buf_); }
  explicit VQmemistream(const std::vector<uint8_t>& bytes) : VQmemistream(bytes.data(), bytes.size()) {}

 private:
  VQmemreadbuf buf_;
};
