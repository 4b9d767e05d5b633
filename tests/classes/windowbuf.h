// A stream buffer for the stream-form tests of the class library.
#pragma once

#include <algorithm>
#include <ios>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

// A stream buffer over a string that shows at most `window` bytes at a time
// in its put and get areas, so that a form starts and ends anywhere within
// an area or runs across its end; with a window of 0 it has no areas and
// every byte goes through overflow and uflow.
class windowbuf : public std::streambuf {
 public:
  explicit windowbuf(size_t window, std::string in = std::string())
      : window_(window), data_(std::move(in)), area_(window) {
    setg(nullptr, nullptr, nullptr);
    resetput();
  }
  std::string written() {
    flushput();
    return out_;
  }

 protected:
  int_type overflow(int_type c) override {
    flushput();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (window_ == 0) {
      out_ += traits_type::to_char_type(c);
    } else {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return c;
  }
  int sync() override {
    flushput();
    return 0;
  }
  int_type underflow() override {
    if (gptr() != nullptr) pos_ = size_t(gptr() - data_.data());
    if (pos_ >= data_.size()) return traits_type::eof();
    if (window_ == 0) return traits_type::to_int_type(data_[pos_]);
    char* p = &data_[pos_];
    setg(p, p, p + std::min(window_, data_.size() - pos_));
    return traits_type::to_int_type(*p);
  }
  int_type uflow() override {
    if (window_ != 0) return std::streambuf::uflow();
    if (pos_ >= data_.size()) return traits_type::eof();
    return traits_type::to_int_type(data_[pos_++]);
  }
  // A reader that asks how many bytes are left is told, as a file's
  // buffer tells it: the input's end and the place reached can be read,
  // and the place set again to where it is.
  std::streamsize showmanyc() override { return std::streamsize(data_.size() - here()); }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (off != 0 || !(which & std::ios_base::in) || dir == std::ios_base::beg) return pos_type(off_type(-1));
    return pos_type(off_type(dir == std::ios_base::end ? data_.size() : here()));
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode which) override {
    if (!(which & std::ios_base::in) || p != pos_type(off_type(here()))) return pos_type(off_type(-1));
    return p;
  }

 private:
  size_t here() const { return gptr() != nullptr ? size_t(gptr() - data_.data()) : pos_; }
  void resetput() {
    if (window_ != 0) setp(area_.data(), area_.data() + window_);
  }
  void flushput() {
    if (window_ != 0) out_.append(pbase(), size_t(pptr() - pbase()));
    resetput();
  }

  size_t window_;
  std::string data_;
  std::vector<char> area_;
  std::string out_;
  size_t pos_ = 0;
};
