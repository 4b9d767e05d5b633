#include "buffering/vqfilestream.h"

int VQfilestreambuf::open(const char* path, vqplat::fileopen mode) {
  close();
  _error = 0;
  return _file.open(path ? path : "", mode);
}

int VQfilestreambuf::close() {
  if (!_file.isopen()) return 0;
  int e = flushput() ? 0 : _error;
  leave();
  _base = 0;
  int c = _file.close();
  return e ? e : c;
}

int64_t VQfilestreambuf::position() const {
  if (_state == reading) return _base + (gptr() - eback());
  if (_state == writing) return _base + (pptr() - pbase());
  return _base;
}

bool VQfilestreambuf::flushput() {
  if (_state != writing) return true;
  size_t n = static_cast<size_t>(pptr() - pbase());
  size_t done = 0;
  int e = n ? _file.writeat(pbase(), n, _base, &done) : 0;
  _base += static_cast<int64_t>(done);
  // What the file did not take is dropped; the stream reports the failure.
  setp(_buffer, _buffer + sizeof _buffer);
  if (e != 0) {
    _error = e;
    return false;
  }
  return true;
}

// Back to no buffer, the position kept.
void VQfilestreambuf::leave() {
  _base = position();
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  _state = idle;
}

VQfilestreambuf::int_type VQfilestreambuf::overflow(int_type c) {
  if (!_file.isopen()) return traits_type::eof();
  if (_state != writing) {
    leave();
    _state = writing;
    setp(_buffer, _buffer + sizeof _buffer);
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
  if (!_file.isopen()) return traits_type::eof();
  if (_state == writing && !flushput()) return traits_type::eof();
  leave();
  int64_t n = _file.readat(_buffer, sizeof _buffer, _base);
  if (n <= 0) return traits_type::eof();
  _state = reading;
  setg(_buffer, _buffer, _buffer + n);
  return traits_type::to_int_type(*gptr());
}

int VQfilestreambuf::sync() { return flushput() ? 0 : -1; }

VQfilestreambuf::pos_type VQfilestreambuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode) {
  if (dir == std::ios_base::cur && off == 0) return pos_type(position());
  if (!flushput()) return pos_type(off_type(-1));
  leave();
  int64_t target = off;
  if (dir == std::ios_base::cur) {
    target += _base;
  } else if (dir == std::ios_base::end) {
    int64_t size = _file.size();
    if (size < 0) return pos_type(off_type(-1));
    target += size;
  }
  if (target < 0) return pos_type(off_type(-1));
  _base = target;
  return pos_type(target);
}

VQfilestreambuf::pos_type VQfilestreambuf::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

int VQfilestream::open(const char* path, vqplat::fileopen mode) {
  clear();
  int e = _sb.open(path, mode);
  if (e != 0) setstate(std::ios_base::failbit);
  return e;
}
