// The platform file layer.
//
// Every file that the system writes with its own logic (the message log, the
// buffer files, the ini writer) goes through this layer, so that tests can
// make a write fail, come up short or find the disk full, and make the other
// calls fail (see filefaults below). Paths are stored paths (see paths.h):
// each call resolves them.
//
// Results are 0 or a host errno value unless a function says otherwise.
// Nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault.h"

namespace vqplat {

enum class fileopen {
  read,        // an existing file, for reading
  update,      // an existing file, for reading and writing; nothing is cut
  openalways,  // as update, creating the file when it is missing
  createnew,   // a new file for reading and writing; EEXIST when it exists
  truncate,    // created when missing, else cut to 0 bytes; read and write
  append,      // created when missing; every write goes to the end
};

enum class fileseek { begin, current, end };

struct fileinfo;

// The permission bits of the files that every account of a machine root
// writes (the message log, the buffer files, the ini files):
// read for all, write for the owner and the group. A machine root whose
// directories are set-group-ID gives such a file the root's group, so that
// the accounts of that group share it whatever their umask.
constexpr uint32_t sharedpermissions = 0664;
// The permission bits of the directories of a machine root that its
// accounts make files in: group-writable and set-group-ID, so that what is
// made in them takes the directory's group.
constexpr uint32_t shareddirectorypermissions = 02775;

// An open file. Move-only; the destructor closes it (a close error is lost
// there: call close() where it matters).
class vqfile {
 public:
  vqfile() = default;
  ~vqfile();
  vqfile(vqfile&& other) noexcept;
  vqfile& operator=(vqfile&& other) noexcept;
  vqfile(const vqfile&) = delete;
  vqfile& operator=(const vqfile&) = delete;

  // Opens (and for the creating modes creates, with `permissions` before
  // the umask) the file. A file already open in this object is closed first.
  [[nodiscard]] int open(std::string_view path, fileopen mode, uint32_t permissions = 0666);
  // As open(), but a file that this call creates has exactly `permissions`
  // (no umask) from the moment it has its name: no other process can find
  // it with fewer. An existing file keeps its bits. For the files that
  // other accounts' processes write as well.
  [[nodiscard]] int openshared(std::string_view path, fileopen mode, uint32_t permissions = sharedpermissions);
  bool isopen() const { return fd_ >= 0; }
  [[nodiscard]] int close();

  // Reads up to n bytes at the current position: the number read (0 at the
  // end of the file), or -1 with error() telling why.
  [[nodiscard]] int64_t read(void* buffer, size_t n);
  // Reads up to n bytes at `offset` without moving the position.
  [[nodiscard]] int64_t readat(void* buffer, size_t n, int64_t offset);

  // Writes all n bytes at the current position (at the end in append
  // mode). 0 when every byte landed; otherwise the errno of the failure,
  // ENOSPC when the disk took only part of them. `done`, when given,
  // receives the number of bytes that landed either way.
  [[nodiscard]] int write(const void* buffer, size_t n, size_t* done = nullptr);
  // Writes all n bytes at `offset` without moving the position.
  [[nodiscard]] int writeat(const void* buffer, size_t n, int64_t offset, size_t* done = nullptr);

  // Moves the position; the new position, or -1 (error() tells).
  [[nodiscard]] int64_t seek(int64_t offset, fileseek whence);
  [[nodiscard]] int64_t tell() { return seek(0, fileseek::current); }
  // The size of the file, or -1.
  [[nodiscard]] int64_t size();
  // Facts about the open file (fstat).
  [[nodiscard]] int info(fileinfo& out);
  [[nodiscard]] int truncate(int64_t length);
  [[nodiscard]] int sync();
  // Sets the permission bits exactly (no umask): for files that other
  // users' processes must be able to write.
  [[nodiscard]] int setpermissions(uint32_t permissions);

  // An advisory whole-file lock shared by every descriptor of the file
  // (flock): shared or exclusive, waiting or not (EWOULDBLOCK when taken).
  [[nodiscard]] int lock(bool exclusive, bool wait);
  [[nodiscard]] int unlock();

  // The errno of the last failed call, 0 after a successful one.
  int error() const { return error_; }
  // The resolved host path given to open().
  const std::string& hostname() const { return host_; }
  // The descriptor, for the other platform components only.
  int descriptor() const { return fd_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  std::string host_;
};

struct fileinfo {
  bool isdirectory = false;
  int64_t size = 0;
  int64_t mtimens = 0;  // modification time, nanoseconds since 1970
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t permissions = 0;  // the permission bits (07777)
};

// Facts about a path (following links). ENOENT when it does not exist.
[[nodiscard]] int statpath(std::string_view path, fileinfo& info);
// Whether any directory entry exists at the path (a dangling link counts).
bool pathexists(std::string_view path);
[[nodiscard]] int removefile(std::string_view path);
// Renames, replacing an existing target.
[[nodiscard]] int renamefile(std::string_view from, std::string_view to);
// Renames only when the target does not exist (EEXIST otherwise), the way a
// Windows move refuses to overwrite.
[[nodiscard]] int renamenoreplace(std::string_view from, std::string_view to);
// Flushes a directory's entries (a rename or a removal in it) to the disk,
// so that they survive a machine that stops: 0 or the errno. Counted as a
// sync among the faults.
[[nodiscard]] int syncdirectory(std::string_view path);
// Creates a directory and any missing parents (existing ones are fine).
[[nodiscard]] int makedirectories(std::string_view path, uint32_t permissions = 0777);
// As makedirectories, for the directories that every account of a machine
// root writes in: each directory this call makes has exactly
// shareddirectorypermissions (no umask) from the moment it has its name.
// An existing directory keeps its bits.
[[nodiscard]] int makeshareddirectories(std::string_view path);
// Bytes free for an unprivileged writer on the file system of the path,
// or -1.
[[nodiscard]] int64_t freespace(std::string_view path);
// The system's temporary directory (TMPDIR, else /tmp) ending with '/'.
std::string tempdirectory();

// Fault injection for tests, in effect for the calls of this process named
// here until cleared. Each kind of call is counted on its own from when the
// faults are set (see faultpoint); a call that fails touches nothing unless
// its line says otherwise.
struct filefaults {
  // Only files whose host path contains this text ("" = every file); for a
  // rename, the source path; for freespace, the path asked about.
  std::string match{};
  faultpoint open{};   // vqfile::open: nothing is created or cut
  faultpoint write{};  // vqfile::write, writeat: nothing of it lands
  // vqfile::write, writeat: the first half (rounded down) lands, then the
  // point's error is reported (a disk that fills: ENOSPC).
  faultpoint shortwrite{};
  // The disk holds this many more bytes (-1: no limit): a write that would
  // pass the mark lands what fits and reports ENOSPC, and so does every
  // one after it.
  int64_t fullat = -1;
  faultpoint sync{};       // vqfile::sync, syncdirectory: nothing is flushed
  faultpoint truncate{};   // vqfile::truncate: the size stays
  faultpoint rename{};     // renamefile, renamenoreplace: nothing moves
  faultpoint remove{};     // removefile: the file stays
  faultpoint freespace{};  // freespace: -1, the space cannot be told
  // freespace, for every path whatever the match: at most this many bytes
  // (-1: what the system tells), a disk that is almost full; writes are
  // not limited by it.
  int64_t freebytes = -1;
};
void setfilefaults(const filefaults& faults);
void clearfilefaults();

// True when the C library's standard input stream already holds, read
// ahead, `count` bytes or the bytes up to a `stop` byte, so that a read of
// that much (a line read stops at its newline) does not wait. False when it
// holds less, and always false where the C library does not show its stream
// buffer.
bool stdinreadahead(size_t count, char stop);

// Writes all n bytes to the process's standard output past the C library's
// stream (flush the stream first where both are used): 0, or the errno of
// the failure.
int writestandardoutput(const void* bytes, size_t n);

}  // namespace vqplat
