#include "buffering/vqfilebuf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "buffering/vqbufcodes.h"
#include "buffering/vqbufsettings.h"
#include "buffering/vqbuftexts.h"
#include "classes/vqcodes.h"
#include "platform/crashpoint.h"
#include "platform/file.h"

using namespace vqbufcode;

namespace {

// Process-wide state of the file buffer: whether a full file has been
// reported, and the browser's current and next event (number, offset).
bool fullreported = false;
int32_t currentnumber = 1, currentoffset = VQFILEBUFHEADER;
int32_t nextnumber = 0, nextoffset = 0;

void putint32(std::ostream& os, int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  os.write(b, 4);
}

bool getint32(std::istream& is, int32_t& v) {
  char b[4];
  if (!is.read(b, 4)) return false;
  std::memcpy(&v, b, 4);
  return true;
}

void logat(const char* format, int32_t offset) {
  char line[120];
  std::snprintf(line, sizeof line, format, offset);
  VQbufbase::log(line);
}

}  // namespace

VQheaderfault headerfault(const VQfilebufheader& words) {
  if (words.version != 1) return VQheaderfault::version;
  // Offsets no file of this form has would send readers into the header.
  if (words.readpos < VQFILEBUFHEADER || words.count < 0) return VQheaderfault::offsets;
  return VQheaderfault::none;
}

bool readheaderwords(std::istream& is, VQfilebufheader& words) {
  return getint32(is, words.version) && getint32(is, words.count) && getint32(is, words.readpos) &&
         getint32(is, words.end);
}

VQfiletail readfilerecords(VQfilestream& in, int64_t from, int32_t count,
                           const std::function<bool(const VQsrcptevent& event, int64_t after)>& each) {
  in.clear();
  // A read that follows the last one (the next record, a scan) goes on in
  // the stream's buffer; only a jump seeks, which drops the buffer.
  if (in.buffer().position() != from) in.seekg(from);
  for (int32_t i = 0; i < count; ++i) {
    VQsrcptevent event;
    if (!in || readrecord(in, event) != 0) return in.eof() ? VQfiletail::ended : VQfiletail::unreadable;
    if (!each(event, in.buffer().position())) break;
  }
  return VQfiletail::whole;
}

VQfilebuf::VQfilebuf() {
  path_[0] = '\0';
  name_[0] = '\0';
}

VQstatus VQfilebuf::initheader() {
  std::memset(view(), 0, static_cast<size_t>(size_));
  VQfilebufheader* h = header();
  h->version = 1;
  h->count = 0;
  h->readpos = VQFILEBUFHEADER;
  h->end = VQFILEBUFHEADER;
  return 0;
}

void VQfilebuf::setname(const char* name) { std::snprintf(name_, sizeof name_, "%s", name ? name : ""); }

VQstatus VQfilebuf::setfilename(const char* name) {
  setname(name);
  return initexisting();
}

VQstatus VQfilebuf::initexisting() {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  VQstatus r = buildpath();
  if (r != 0) return r;
  r = openfile();
  if (r == badfile) {
    // The bad file's fields must not reach the fresh file.
    (void)initheader();  // initheader cannot fail
    r = openfile();
  }
  return r;
}

VQstatus VQfilebuf::buildpath() {
  char home[255];
  VQstatus r = getdirhelper().gethomedir(home, sizeof home);
  size_t homelen = std::strlen(home), namelen = std::strlen(name_);
  if (r == 0) {
    if (5 + namelen + homelen + 1 >= 256) return dirtoolong;
    std::string p = std::string(home) + "\\DAT\\" + name_;
    std::memcpy(path_, p.c_str(), p.size() + 1);
    return 0;
  }
  if (r == nohomedir) {
    if (homelen + namelen + 1 >= 256) return dirtoolong;
    std::string p = std::string(home) + name_;
    std::memcpy(path_, p.c_str(), p.size() + 1);
    return 0;
  }
  return r;
}

VQstatus VQfilebuf::openfile() {
  // Without a name the path is the directory itself.
  if (name_[0] == '\0') return fileunopened;
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  {
    VQfilestream s;
    if (s.open(path_, vqplat::fileopen::createnew) == 0) {
      if (s.file().setpermissions(VQFILEBUFPERMISSIONS) != 0) log(vqbuftext::permissionsunset);
      VQstatus w = writeheader(s);
      int c = s.close();
      if (w != 0 || c != 0) {
        // A file without its header would be taken for a bad one.
        (void)vqplat::removefile(path_);  // a file that stays is moved aside as a bad one
        return headerunwritten;
      }
      getdirhelper().created(path_);
      return 0;
    }
  }
  VQfilestream s;
  if (int e = s.open(path_, vqplat::fileopen::read)) {
    notefailure("buffer file", s.file().hostname().empty() ? path_ : s.file().hostname().c_str(), e);
    return fileunopened;
  }
  VQstatus r = readheader(s);
  (void)s.close();  // read only: a close loses nothing
  if (r == 0) return 0;
  if (renamebadfile() != 0) return fileunopened;
  log("APIBUFFER: Renamed bad APIBUF.DAT file");
  return badfile;
}

VQstatus VQfilebuf::readheader(std::istream& is) {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  VQfilebufheader* h = header();
  int32_t* fields[4] = {&h->version, &h->count, &h->readpos, &h->end};
  for (int32_t* f : fields) {
    if (!getint32(is, *f)) {
      log("APIBUFFER: Invalid APIBUF.DAT file");
      return badfile;
    }
  }
  switch (headerfault(*h)) {
    case VQheaderfault::none: return 0;
    case VQheaderfault::version: log("APIBUFFER: File version is incorrect.  File is corrupt."); return badfile;
    case VQheaderfault::offsets: log("APIBUFFER: Invalid APIBUF.DAT file"); return badfile;
  }
  return badfile;
}

VQstatus VQfilebuf::writeheader(std::ostream& os) {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  return writeheader(os, *header());
}

VQstatus VQfilebuf::writeheader(std::ostream& os, const VQfilebufheader& words) {
  putint32(os, words.version);
  putint32(os, words.count);
  putint32(os, words.readpos);
  putint32(os, words.end);
  os.flush();
  return os ? VQstatus(0) : VQstatus(headerunwritten);
}

VQstatus VQfilebuf::loadheader() {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  VQfilestream s;
  if (s.open(path_, vqplat::fileopen::read) != 0) return fileunopened;
  const VQstatus r = readheader(s);  // its failures are logged
  (void)s.close();                   // read only
  return r;
}

VQstatus VQfilebuf::saveheader() {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  VQfilestream s;
  if (s.open(path_, vqplat::fileopen::update) != 0) return fileunopened;
  VQstatus w = writeheader(s);
  int c = s.close();
  return w == 0 && c == 0 ? VQstatus(0) : VQstatus(headerunwritten);
}

VQstatus VQfilebuf::resetfile() {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  VQfilestream s;
  if (s.open(path_, vqplat::fileopen::openalways) != 0) return fileunopened;
  // The file may be new (the old one was moved aside). Only its owner may
  // change the bits of one that has them already: another account of the
  // machine root's group would be refused.
  vqplat::fileinfo info;
  if ((s.file().info(info) != 0 || info.permissions != VQFILEBUFPERMISSIONS) &&
      s.file().setpermissions(VQFILEBUFPERMISSIONS) != 0)
    log(vqbuftext::permissionsunset);
  (void)initheader();  // initheader cannot fail
  VQstatus w = writeheader(s);
  vqplat::crashpoint("file.reset");
  // The records behind a header that counts none are no longer the file's:
  // a cut that fails leaves bytes that the next append writes over.
  if (w == 0 && s.file().truncate(VQFILEBUFHEADER) != 0) log("APIBUFFER: Buffer file reset: it could not be cut back.");
  int c = s.close();
  return w == 0 && c == 0 ? VQstatus(0) : VQstatus(headerunwritten);
}

int64_t VQfilebuf::countedend(VQfilestream& stream, int64_t size) {
  VQseglock l(*this);
  VQfilebufheader* h = header();
  if (h->end >= h->readpos && h->end >= VQFILEBUFHEADER && h->end <= size) return h->end;
  char line[200];
  if (h->readpos > size) {
    // No record of it can be read: the file holds none.
    std::snprintf(
        line, sizeof line,
        "APIBUFFER: Buffer file read position %d lies past its end (%lld bytes): %d records counted, none kept.",
        int(h->readpos), static_cast<long long>(size), int(h->count));
    log(line);
    h->count = 0;
    h->readpos = VQFILEBUFHEADER;
    h->end = VQFILEBUFHEADER;
    return h->end;
  }
  // Not known, or past the file's end: the counted records are read, and
  // the file's are the whole ones, whatever the tail.
  int32_t whole = 0;
  int64_t end = h->readpos;
  (void)readfilerecords(stream, h->readpos, h->count, [&](const VQsrcptevent&, int64_t after) {
    ++whole;
    end = after;
    return true;
  });
  stream.clear();
  if (whole < h->count) {
    std::snprintf(line, sizeof line,
                  "APIBUFFER: Buffer file holds %d whole records from offset %d where its header counts %d.",
                  int(whole), int(h->readpos), int(h->count));
    log(line);
    h->count = whole;
  }
  h->end = static_cast<int32_t>(end);
  return end;
}

VQstatus VQfilebuf::mend(const char* when, bool logalways) {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  VQfilestream f;
  if (f.open(path_, vqplat::fileopen::update) != 0) return fileunopened;
  const VQfilebufheader live = *header();
  if (const VQstatus r = readheader(f)) {
    *header() = live;  // an unreadable header is not taken as read
    return r;
  }
  const VQfilebufheader found = *header();
  const int64_t size = f.file().size();
  const int64_t end = countedend(f, size);
  const bool same = end == size && found.end == end && found.count == header()->count;
  char line[300];
  if (same) {
    if (logalways) {
      std::snprintf(line, sizeof line,
                    "APIBUFFER: Buffer file checked %s: %d records to offset %lld, as its header says.", when,
                    int(found.count), static_cast<long long>(end));
      log(line);
    }
    return 0;
  }
  std::snprintf(line, sizeof line,
                "APIBUFFER: Buffer file mended %s: %d records kept to offset %lld (header: %d records, end %d), %lld "
                "bytes behind them removed.",
                when, int(header()->count), static_cast<long long>(end), int(found.count), int(found.end),
                static_cast<long long>(size > end ? size - end : 0));
  log(line);
  // Bytes that stay are written over by the next append all the same.
  if (size > end && f.file().truncate(end) != 0) log("APIBUFFER: Buffer file mended: it could not be cut back.");
  f.seekp(0);
  const VQstatus w = writeheader(f);
  const int c = f.close();
  return w == 0 && c == 0 ? VQstatus(0) : VQstatus(headerunwritten);
}

bool VQfilebuf::leftbystop() { return onstopheld_ && onstopheld_(); }

void VQfilebuf::recover(bool stopped) {
  // The dead holder may have changed the live header without saving it, or
  // written behind the counted records: the file's header is the truth.
  if (name_[0] == '\0') return;
  // The lock may be taken over by the open that is about to build the path.
  if (path_[0] == '\0' && buildpath() != 0) return;
  // A failure leaves the file as it was, and is logged.
  (void)mend(stopped ? "after a stopped buffer server ended holding its lock" : "after a process died holding its lock",
             true);
}

VQstatus VQfilebuf::renamebadfile() {
  std::string base = path_;
  size_t dot = base.rfind('.');
  size_t separator = base.find_last_of("\\/");
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) base.resize(dot);
  std::string candidate;
  for (int i = 1; i <= 999 && candidate.empty(); ++i) {
    char c[300];
    std::snprintf(c, sizeof c, "%s.%03d", base.c_str(), i);
    if (!vqplat::pathexists(c)) candidate = c;
  }
  if (candidate.empty()) return vqcode::genericerror;
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  int e = vqplat::renamenoreplace(path_, candidate);
  if (e != 0) {
    log(std::strerror(e));
    return e;
  }
  return 0;
}

VQstatus VQfilebuf::putevent(VQfilestream& stream, const VQsrcptevent& event) {
  VQseglock l(*this);
  if (!l.ok()) return l.status();
  const int64_t position = stream.buffer().position();
  if (VQstatus a = admit(position, recordlength(event))) return a;
  VQstatus w = writerecord(stream, event);
  stream.flush();
  if (w == 0 && stream) {
    header()->end = static_cast<int32_t>(stream.buffer().position());
    return 0;
  }
  // A torn record would make the reader misparse everything after it.
  stream.clear();
  (void)stream.file().truncate(position);  // if it stays, the next record is written over it
  stream.seekp(position);
  return unwritable;
}

VQstatus VQfilebuf::admit(int64_t position, int64_t length) {
  if (static_cast<int64_t>(maxfilesize_) - length < position) {
    if (!fullreported) {
      fullreported = true;
      if (onfull_) onfull_();
    }
    return filelimit;
  }
  fullreported = false;
  return 0;
}

// Reads the record at offset into event: 0 with the offset after it, or
// unreadable (the stream's end-of-file state tells whether the file ended there).
VQstatus VQfilebuf::readat(VQfilestream& stream, int32_t offset, VQsrcptevent& event, int32_t& after) {
  bool read = false;
  (void)readfilerecords(stream, offset, 1, [&](const VQsrcptevent& ev, int64_t end) {
    event = ev;
    after = static_cast<int32_t>(end);
    read = true;
    return true;
  });
  return read ? VQstatus(0) : VQstatus(unreadable);
}

// offset 0 and number 0: the next event; offset above 0: the last event that
// starts at or before it; otherwise the event of that number. Both
// arguments receive the current event's offset and number.
VQstatus VQfilebuf::browse(VQsrcptevent& event, int32_t& offset, int32_t& number) {
  VQfilestream s;
  if (s.open(path_, vqplat::fileopen::read) != 0) {
    log(vqbuftext::openfilefailed);
    return fileunopened;
  }
  VQstatus result = browse(s, event, offset, number);
  (void)s.close();  // read only
  return result;
}

VQstatus VQfilebuf::browse(VQfilestream& s, VQsrcptevent& event, int32_t& offset, int32_t& number) {
  VQstatus result = 0;
  int32_t after = 0;
  auto failed = [&](int32_t at) {
    if (!s.eof()) logat(vqbuftext::activatefailed, at);
  };
  if (offset == 0 && number == 0) {
    bool readnext = nextoffset > currentoffset;
    if (!readnext) {
      if (currentoffset <= 0) {
        log("Invalid pointer for current event");
        result = vqbufcode::nocurrent;
      } else if ((result = readat(s, currentoffset, event, after)) != 0) {
        if (s.eof())
          log("End of file");
        else
          logat(vqbuftext::activatefailed, currentoffset);
      } else {
        nextnumber = currentnumber + 1;
        nextoffset = after;
        readnext = true;
      }
    }
    if (readnext) {
      after = 0;
      result = readat(s, nextoffset, event, after);
      if (result != 0) failed(nextoffset);
      currentnumber = nextnumber;
      currentoffset = nextoffset;
      nextnumber = currentnumber + 1;
      nextoffset = after;
    }
  } else if (offset <= 0 && number < 1) {
    log("Can not use negative values");
    result = vqbufcode::nocurrent;
  } else if (offset > 0 && offset < VQFILEBUFHEADER) {
    result = vqbufcode::nocurrent;
  } else {
    // From the first record on, each one read becoming the current event.
    int32_t at = VQFILEBUFHEADER, n = 1;
    for (;;) {
      VQsrcptevent read;
      result = readat(s, at, read, after);
      if (result != 0) {
        failed(at);
        break;
      }
      event = read;
      currentnumber = n;
      currentoffset = at;
      nextnumber = n + 1;
      nextoffset = after;
      if (offset > 0 ? after > offset : n == number) break;
      at = after;
      ++n;
    }
  }
  offset = currentoffset;
  number = currentnumber;
  return result;
}
