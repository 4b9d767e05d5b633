/*
 * Buffers reads and writes over one platform file through a single 4096-byte array, which at a
 * given moment holds either bytes read ahead or bytes waiting to be written. base_ is the file
 * offset of the array's first byte, and the current position is derived from it and the stream
 * pointers. Changing direction or seeking first flushes pending output, then folds the position
 * into base_ and drops the buffer.
 */
#include "buffering/vqfilestream.h"

int VQfilestreambuf::open(const char* path, vqplat::fileopen mode) {
  (void)close();  // a file still open is let go: its user had its close
  error_ = 0;
  return file_.open(path ? path : "", mode);
}

int VQfilestreambuf::close() {
  if (!file_.isopen()) return 0;
  // A flush failure wins over a failure of the close itself, and the file is closed in either
  // case.
  int e = flushput() ? 0 : error_;
  leave();
  base_ = 0;
  int c = file_.close();
  return e ? e : c;
}

int64_t VQfilestreambuf::position() const {
  if (state_ == reading) return base_ + (gptr() - eback());
  if (state_ == writing) return base_ + (pptr() - pbase());
  return base_;
}

bool VQfilestreambuf::flushput() {
  if (state_ != writing) return true;
  size_t n = static_cast<size_t>(pptr() - pbase());
  size_t done = 0;
  int e = n ? file_.writeat(pbase(), n, base_, &done) : 0;
  // Only the bytes taken move the offset: with base_ 100, 50 bytes pending and 20 written, it
  // becomes 120.
  base_ += static_cast<int64_t>(done);
  // What the file did not take is dropped; the stream reports the failure.
  setp(buffer_, buffer_ + sizeof buffer_);
  if (e != 0) {
    error_ = e;
    return false;
  }
  return true;
}

// Back to no buffer, the position kept.
void VQfilestreambuf::leave() {
  // Worked out before the pointers are cleared, since position() reads them.
  base_ = position();
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  state_ = idle;
}

VQfilestreambuf::int_type VQfilestreambuf::overflow(int_type c) {
  if (!file_.isopen()) return traits_type::eof();
  if (state_ != writing) {
    leave();
    state_ = writing;
    setp(buffer_, buffer_ + sizeof buffer_);
  } else if (!flushput()) {
    return traits_type::eof();
  }
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

VQfilestreambuf::int_type VQfilestreambuf::underflow() {
  if (!file_.isopen()) return traits_type::eof();
  if (state_ == writing && !flushput()) return traits_type::eof();
  leave();
  int64_t n = file_.readat(buffer_, sizeof buffer_, base_);
  if (n <= 0) return traits_type::eof();
  state_ = reading;
  setg(buffer_, buffer_, buffer_ + n);
  return traits_type::to_int_type(*gptr());
}

int VQfilestreambuf::sync() { return flushput() ? 0 : -1; }

VQfilestreambuf::pos_type VQfilestreambuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) {
  // Asking for the position neither flushes nor drops bytes read ahead.
  if (dir == std::ios_base::cur && off == 0) return pos_type(position());
  if (!flushput()) return pos_type(off_type(-1));
  leave();
  int64_t target = off;
  if (dir == std::ios_base::cur) {
    target += base_;
  } else if (dir == std::ios_base::end) {
    // The flush above comes first so that the size includes bytes that were still pending.
    int64_t size = file_.size();
    if (size < 0) return pos_type(off_type(-1));
    target += size;
  }
  if (target < 0) return pos_type(off_type(-1));
  base_ = target;
  return pos_type(target);
}

VQfilestreambuf::pos_type VQfilestreambuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

int VQfilestream::open(const char* path, vqplat::fileopen mode) {
  clear();
  int e = sb_.open(path, mode);
  if (e != 0) setstate(std::ios_base::failbit);
  return e;
}
