#include "platform/service.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/sysroot.h"

extern char** environ;

namespace vqplat {

namespace {

// The variable that marks a process started by startservice:
// "<fd>:<token>:<name>", the descriptor on which the ready byte goes back to
// the starter and the launch's one-time token (tokenlength hex digits).
constexpr const char* launchmarker = "VQ_SERVICE_LAUNCH";
constexpr size_t tokenlength = 32;
constexpr int readyfd = 3;
constexpr int starttimeoutms = 30000;
constexpr int controltimeoutms = 30000;
constexpr uint32_t serviceownprocess = 16;

thread_local uint32_t lasterror = 0;

uint32_t result(uint32_t code) {
  lasterror = code;
  return code;
}

bool validname(const std::string& name) {
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || c == '\n' || c == '\r') return false;
  }
  return true;
}

std::string servicesdir() { return sysroot() + "/services"; }
std::string servicedir(const std::string& name) { return servicesdir() + "/" + name; }
std::string configpath(const std::string& name) { return servicedir(name) + "/config"; }
std::string lockpath(const std::string& name) { return servicedir(name) + "/lock"; }
std::string controlpath(const std::string& name) { return servicedir(name) + "/control"; }
std::string statuspath(const std::string& name) { return servicedir(name) + "/status"; }
// Where a running service's config goes when it is removed: the service is
// marked for deletion and goes once it stops.
std::string deletedpath(const std::string& name) { return servicedir(name) + "/deleted"; }
// The record of one launch: its token and the identity of its ready pipe.
std::string launchpath(const std::string& name, const std::string& token) {
  return servicedir(name) + "/launch." + token;
}

bool makedir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  return false;
}

bool makeparents(const std::string& path) {
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '/' && !makedir(path.substr(0, i))) return false;
  }
  return makedir(path);
}

bool writeall(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Sends on a socket without SIGPIPE when the peer has gone.
bool sendall(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Writes a file whole through a temporary file and a rename (or, with
// exclusive, a link that fails when the file exists: errno EEXIST).
bool writefileatomic(const std::string& path, const std::string& text, bool exclusive, mode_t mode = 0644) {
  const std::string tmp = path + "." + std::to_string(::getpid()) + "." +
                          std::to_string(static_cast<unsigned long>(syscall(SYS_gettid))) + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = writeall(fd, text.data(), text.size());
  ::close(fd);
  if (!ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  int r;
  if (exclusive) {
    r = ::link(tmp.c_str(), path.c_str());
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
  } else {
    r = ::rename(tmp.c_str(), path.c_str());
    if (r != 0) ::unlink(tmp.c_str());
  }
  return r == 0;
}

bool readfile(const std::string& path, std::string& text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  text = ss.str();
  return true;
}

struct serviceconfig {
  std::string program;
  uint32_t starttype = 3;
  std::vector<std::string> dependencies;
};

bool readconfig(const std::string& name, serviceconfig& config) {
  std::string text;
  if (!validname(name) || !readfile(configpath(name), text)) return false;
  std::istringstream ss(text);
  std::string line;
  bool haveprogram = false;
  while (std::getline(ss, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (key == "program") {
      config.program = value;
      haveprogram = true;
    } else if (key == "starttype") {
      config.starttype = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "depend") {
      config.dependencies.push_back(value);
    }
  }
  return haveprogram;
}

// True when a live process holds the service's lock.
bool lockheld(const std::string& name) {
  const int fd = ::open(lockpath(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) held = errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Whether the service was removed while it ran and still runs: it can
// still be queried and controlled (to be stopped), and goes when it stops.
bool markedrunning(const std::string& name) { return ::access(deletedpath(name).c_str(), F_OK) == 0 && lockheld(name); }

// Removes what is left of a service that has no config and no process.
void removeservicefiles(const std::string& name) {
  ::unlink(statuspath(name).c_str());
  ::unlink(controlpath(name).c_str());
  ::unlink(deletedpath(name).c_str());
  ::unlink(lockpath(name).c_str());
  ::rmdir(servicedir(name).c_str());
}

// The service's own end: removed while it ran, it goes now that it has
// stopped. Its lock file goes while still locked, so that from here on it
// reads as neither running nor installed.
void removeifmarked(const std::string& name) {
  if (::access(deletedpath(name).c_str(), F_OK) == 0) removeservicefiles(name);
}

std::string statustext(const servicestatus& s, int32_t pid) {
  char line[160];
  std::snprintf(line, sizeof line, "%u %u %u %u %u %u %u %d\n", s.servicetype, s.currentstate, s.controlsaccepted,
                s.win32exitcode, s.serviceexitcode, s.checkpoint, s.waithint, pid);
  return line;
}

bool readstatusfile(const std::string& name, servicestatus& s, int32_t& pid) {
  std::string text;
  if (!readfile(statuspath(name), text)) return false;
  unsigned f[7];
  int p = 0;
  if (std::sscanf(text.c_str(), "%u %u %u %u %u %u %u %d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &p) != 8)
    return false;
  s.servicetype = f[0];
  s.currentstate = f[1];
  s.controlsaccepted = f[2];
  s.win32exitcode = f[3];
  s.serviceexitcode = f[4];
  s.checkpoint = f[5];
  s.waithint = f[6];
  pid = p;
  return true;
}

bool socketaddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Waits for fd to become readable: >0 ready, 0 time out, <0 failure.
int waitreadable(int fd, int timeoutms) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeoutms);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

// Reads n bytes within the time limit: n, 0 at the end of the stream, -1
// on a failure or when the time is up.
ssize_t readwithin(int fd, char* p, size_t n, int timeoutms) {
  size_t got = 0;
  while (got < n) {
    if (waitreadable(fd, timeoutms) <= 0) return -1;
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) return static_cast<ssize_t>(got == 0 ? 0 : -1);
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(n);
}

void putu32(char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t getu32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The reply to a control: the error number, then the seven fields, in host
// order (both ends are on this machine).
constexpr size_t replysize = 4 + 7 * 4;

void packreply(char* out, uint32_t error, const servicestatus& s) {
  putu32(out, error);
  const uint32_t f[7] = {s.servicetype,     s.currentstate, s.controlsaccepted, s.win32exitcode,
                         s.serviceexitcode, s.checkpoint,   s.waithint};
  for (int i = 0; i < 7; ++i) putu32(out + 4 + 4 * i, f[i]);
}

void unpackstatus(const char* in, servicestatus& s) {
  s.servicetype = getu32(in + 4);
  s.currentstate = getu32(in + 8);
  s.controlsaccepted = getu32(in + 12);
  s.win32exitcode = getu32(in + 16);
  s.serviceexitcode = getu32(in + 20);
  s.checkpoint = getu32(in + 24);
  s.waithint = getu32(in + 28);
}

// ---- the dispatcher's state (one service per process) -----------------------

struct dispatcherstate {
  std::mutex lock;
  std::thread::id thread;  // the dispatcher's
  std::string name;        // the launched service's name
  servicestatus status;
  servicecontrolhandler handler = nullptr;
  bool stopped = false;
  std::atomic<bool> mainended{false};
  int wakeread = -1;
  int wakewrite = -1;
};

dispatcherstate& dispatcher() {
  static dispatcherstate* d = new dispatcherstate;  // lives as long as the process
  return *d;
}

volatile sig_atomic_t shutdownrequested = 0;
volatile sig_atomic_t wakefd = -1;

void onsigterm(int) {
  shutdownrequested = 1;
  const int fd = wakefd;
  if (fd >= 0) {
    const int saved = errno;
    const char c = 's';
    (void)!::write(fd, &c, 1);
    errno = saved;
  }
}

void wake() {
  // The dispatcher looks at the state again after every control it answers.
  if (std::this_thread::get_id() == dispatcher().thread) return;
  const int fd = dispatcher().wakewrite;
  if (fd >= 0) {
    const char c = 'w';
    (void)!::write(fd, &c, 1);
  }
}

// Parses the launch marker: the ready descriptor, the launch's token and
// the service's name. Its form alone proves nothing: anyone can copy it.
bool launchedas(int& fd, std::string& token, std::string& name) {
  const char* v = std::getenv(launchmarker);
  if (v == nullptr) return false;
  const char* colon = std::strchr(v, ':');
  if (colon == nullptr || colon == v) return false;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  if (end != colon || n < 0 || n > 1024) return false;
  const char* t = colon + 1;
  for (size_t i = 0; i < tokenlength; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  if (t[tokenlength] != ':') return false;
  fd = static_cast<int>(n);
  token.assign(t, tokenlength);
  name.assign(t + tokenlength + 1);
  return validname(name);
}

// A fresh one-time token for a launch.
bool newtoken(std::string& token) {
  unsigned char b[tokenlength / 2];
  size_t got = 0;
  while (got < sizeof b) {
    const ssize_t r = ::getrandom(b + got, sizeof b - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  static const char digits[] = "0123456789abcdef";
  token.clear();
  for (unsigned char c : b) {
    token += digits[c >> 4];
    token += digits[c & 15];
  }
  return true;
}

// The identity of a pipe end as the launch record keeps it.
std::string pipeidentity(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
         std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\n";
}

// Whether fd is the write end of the pipe that startservice made for this
// launch of the service: the launch record of the token names this very
// pipe. The record is used up, so a copied marker never passes again. A
// process started any other way gets false, and its descriptor is never
// written to.
bool claimlaunch(int fd, const std::string& token, const std::string& name) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return false;
  const std::string record = launchpath(name, token);
  const int rfd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) return false;
  char text[64];
  ssize_t n;
  do {
    n = ::read(rfd, text, sizeof text);
  } while (n < 0 && errno == EINTR);
  ::close(rfd);
  if (n <= 0 || std::string(text, static_cast<size_t>(n)) != pipeidentity(st)) return false;
  return ::unlink(record.c_str()) == 0;
}

void sendready(int fd, uint32_t code) {
  if (fd < 0) return;
  char b[4];
  putu32(b, code);
  writeall(fd, b, 4);
  ::close(fd);
}

uid_t owneruid = 0;

// Answers one control connection on the dispatcher's thread.
void answercontrol(int conn) {
  dispatcherstate& d = dispatcher();
  char reply[replysize];
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != owneruid && cred.uid != 0)) {
    packreply(reply, VQ_ERROR_ACCESS_DENIED, servicestatus{});
    sendall(conn, reply, replysize);
    return;
  }
  char in[4];
  // The request normally comes with the connection: read it at once.
  ssize_t got = ::recv(conn, in, 4, MSG_DONTWAIT);
  if (got < 0) got = 0;
  if (got < 4 && readwithin(conn, in + got, static_cast<size_t>(4 - got), 5000) != 4 - got) return;
  const uint32_t control = getu32(in);
  uint32_t error = 0;
  servicestatus s;
  servicecontrolhandler handler;
  {
    std::lock_guard<std::mutex> g(d.lock);
    s = d.status;
    handler = d.handler;
    if (d.stopped) {
      error = VQ_ERROR_SERVICE_NOT_ACTIVE;
    } else if (control == control_interrogate) {
      error = 0;
    } else if (control != control_stop && control != control_pause && control != control_continue) {
      error = VQ_ERROR_INVALID_SERVICE_CONTROL;
    } else if (handler == nullptr || s.currentstate == service_startpending || s.currentstate == service_stoppending) {
      error = VQ_ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    } else if ((control == control_stop && (s.controlsaccepted & accept_stop) == 0) ||
               (control != control_stop && (s.controlsaccepted & accept_pausecontinue) == 0)) {
      error = VQ_ERROR_INVALID_SERVICE_CONTROL;
    }
  }
  if (error == 0 && handler != nullptr) {
    handler(control);
    std::lock_guard<std::mutex> g(d.lock);
    s = d.status;
  }
  packreply(reply, error, s);
  sendall(conn, reply, replysize);
}

// A shutdown asked by SIGTERM reaches the handler once the service takes
// controls (never while it reports start pending, so a kill during the
// start is not lost).
void delivershutdown() {
  dispatcherstate& d = dispatcher();
  servicecontrolhandler handler = nullptr;
  {
    std::lock_guard<std::mutex> g(d.lock);
    if (d.stopped || d.handler == nullptr || d.status.currentstate == service_startpending ||
        (d.status.controlsaccepted & accept_shutdown) == 0)
      return;
    handler = d.handler;
  }
  shutdownrequested = 0;
  handler(control_shutdown);
}

}  // namespace

uint32_t servicelasterror() { return lasterror; }

// ---- the control manager's side ---------------------------------------------

uint32_t openservicemanager() {
  const std::string dir = servicesdir();
  if (!makeparents(dir) || ::access(dir.c_str(), W_OK | X_OK) != 0) return result(VQ_ERROR_ACCESS_DENIED);
  return result(0);
}

uint32_t createservice(const std::string& name, const std::string& displayname, uint32_t starttype,
                       const std::string& programpath, const std::vector<std::string>& dependencies) {
  (void)displayname;
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  if (programpath.empty() || programpath.find('\n') != std::string::npos) return result(VQ_ERROR_INVALID_PARAMETER);
  for (const std::string& d : dependencies) {
    if (!validname(d)) return result(VQ_ERROR_INVALID_PARAMETER);
  }
  if (markedrunning(name)) return result(VQ_ERROR_SERVICE_MARKED_FOR_DELETE);
  if (!makeparents(servicedir(name))) return result(VQ_ERROR_ACCESS_DENIED);
  ::unlink(deletedpath(name).c_str());  // the mark of a service that has ended
  std::string text = "program=" + programpath + "\nstarttype=" + std::to_string(starttype) + "\n";
  for (const std::string& d : dependencies) text += "depend=" + d + "\n";
  if (!writefileatomic(configpath(name), text, true))
    return result(errno == EEXIST ? VQ_ERROR_SERVICE_EXISTS : VQ_ERROR_ACCESS_DENIED);
  return result(0);
}

uint32_t openservice(const std::string& name) {
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  serviceconfig c;
  return result(readconfig(name, c) || markedrunning(name) ? 0 : VQ_ERROR_SERVICE_DOES_NOT_EXIST);
}

uint32_t deleteservice(const std::string& name) {
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  if (markedrunning(name)) return result(VQ_ERROR_SERVICE_MARKED_FOR_DELETE);
  if (lockheld(name)) {
    // Running: marked for deletion; the service removes its files when it
    // stops (and here, when it stopped meanwhile).
    if (::rename(configpath(name).c_str(), deletedpath(name).c_str()) != 0)
      return result(errno == ENOENT ? VQ_ERROR_SERVICE_DOES_NOT_EXIST : VQ_ERROR_ACCESS_DENIED);
    if (!lockheld(name)) removeservicefiles(name);
    return result(0);
  }
  if (::unlink(configpath(name).c_str()) != 0)
    return result(errno == ENOENT ? VQ_ERROR_SERVICE_DOES_NOT_EXIST : VQ_ERROR_ACCESS_DENIED);
  removeservicefiles(name);
  return result(0);
}

uint32_t startservice(const std::string& name) {
  serviceconfig config;
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  if (!readconfig(name, config)) return result(VQ_ERROR_SERVICE_DOES_NOT_EXIST);
  if (lockheld(name)) return result(VQ_ERROR_SERVICE_ALREADY_RUNNING);
  if (::access(config.program.c_str(), X_OK) != 0) return result(VQ_ERROR_FILE_NOT_FOUND);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result(VQ_ERROR_NOT_ENOUGH_MEMORY);
  // The launch record ties this launch's token to its ready pipe; the
  // service uses it up, and what is left of it goes when the start ends.
  std::string token;
  struct stat pipest;
  if (!newtoken(token) || ::fstat(fds[1], &pipest) != 0 ||
      !writefileatomic(launchpath(name, token), pipeidentity(pipest), true, 0600)) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result(VQ_ERROR_NOT_ENOUGH_MEMORY);
  }
  const std::string record = launchpath(name, token);
  // Everything the child needs is built before the fork: after it only
  // async-signal-safe calls are made.
  const std::string marker = std::string(launchmarker) + "=" + std::to_string(readyfd) + ":" + token + ":" + name;
  std::vector<char*> envp;
  const size_t markerlen = std::strlen(launchmarker);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, launchmarker, markerlen) == 0 && (*e)[markerlen] == '=') continue;
    envp.push_back(*e);
  }
  envp.push_back(const_cast<char*>(marker.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(config.program.c_str()), nullptr};

  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devnull < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::unlink(record.c_str());
    return result(VQ_ERROR_FILE_NOT_FOUND);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(devnull);
    ::unlink(record.c_str());
    return result(VQ_ERROR_NOT_ENOUGH_MEMORY);
  }
  if (child == 0) {
    // The first child starts a session and leaves at once, so the service
    // is nobody's child and no terminal reaches it.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(0);
    const int ready = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 100);
    const int null = ::fcntl(devnull, F_DUPFD_CLOEXEC, 100);
    if (ready < 0 || null < 0) ::_exit(127);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(ready, readyfd);
    ::syscall(SYS_close_range, readyfd + 1, ~0U, 0);
    if (::chdir("/") != 0) ::_exit(127);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::close(devnull);
  int st = 0;
  while (::waitpid(child, &st, 0) < 0 && errno == EINTR) {
  }
  char b[4];
  const ssize_t n = readwithin(fds[0], b, 4, starttimeoutms);
  ::close(fds[0]);
  ::unlink(record.c_str());
  if (n != 4) return result(VQ_ERROR_SERVICE_REQUEST_TIMEOUT);
  return result(getu32(b));
}

uint32_t controlservice(const std::string& name, uint32_t control, servicestatus& status) {
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  if (::access(configpath(name).c_str(), F_OK) != 0 && !markedrunning(name))
    return result(VQ_ERROR_SERVICE_DOES_NOT_EXIST);
  // Only a live service listens on its socket: a connect that succeeds needs
  // no look at the lock, and one that fails finds out why.
  sockaddr_un addr;
  if (!socketaddress(controlpath(name), addr)) return result(VQ_ERROR_FILENAME_EXCED_RANGE);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return result(VQ_ERROR_NOT_ENOUGH_MEMORY);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EACCES || e == EPERM) return result(VQ_ERROR_ACCESS_DENIED);
    servicestatus s;
    int32_t pid = 0;
    if (!lockheld(name) || (readstatusfile(name, s, pid) && s.currentstate == service_stopped))
      return result(VQ_ERROR_SERVICE_NOT_ACTIVE);
    return result(VQ_ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  }
  char req[4];
  putu32(req, control);
  char reply[replysize];
  // A service that refuses the peer answers before it reads: its reply is
  // read even when the request could not be sent.
  sendall(fd, req, 4);
  const ssize_t n = readwithin(fd, reply, replysize, controltimeoutms);
  ::close(fd);
  if (n != static_cast<ssize_t>(replysize))
    return result(n == 0 && !lockheld(name) ? VQ_ERROR_SERVICE_NOT_ACTIVE : VQ_ERROR_SERVICE_REQUEST_TIMEOUT);
  const uint32_t error = getu32(reply);
  if (error != VQ_ERROR_ACCESS_DENIED) unpackstatus(reply, status);
  return result(error);
}

uint32_t queryservicestatus(const std::string& name, servicestatus& status) {
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  serviceconfig config;
  if (!readconfig(name, config) && !markedrunning(name)) return result(VQ_ERROR_SERVICE_DOES_NOT_EXIST);
  servicestatus s;
  int32_t pid = 0;
  const bool have = readstatusfile(name, s, pid);
  if (!lockheld(name)) {
    const bool reportedstopped = !have || s.currentstate == service_stopped;
    servicestatus stopped;
    stopped.servicetype = serviceownprocess;
    stopped.currentstate = service_stopped;
    stopped.win32exitcode = reportedstopped ? (have ? s.win32exitcode : 0) : VQ_ERROR_PROCESS_ABORTED;
    stopped.serviceexitcode = reportedstopped && have ? s.serviceexitcode : 0;
    s = stopped;
  }
  status = s;
  return result(0);
}

int32_t serviceprocessid(const std::string& name) {
  if (!validname(name) || !lockheld(name)) return 0;
  servicestatus s;
  int32_t pid = 0;
  return readstatusfile(name, s, pid) ? pid : 0;
}

// ---- the service process's side -----------------------------------------------

int32_t startupshowwindow() {
  int fd;
  std::string token, name;
  return launchedas(fd, token, name) ? 0 : 1;
}

bool invokedprogrampath(const char* argv0, std::string& path) {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  path.assign(exe);
  if (argv0 == nullptr || std::strchr(argv0, '/') == nullptr) return true;
  std::string invoked(argv0);
  if (invoked[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return true;
    invoked = std::string(cwd) + "/" + invoked;
  }
  struct stat a, b;
  if (::stat(invoked.c_str(), &a) == 0 && ::stat(exe, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    path = invoked;
  return true;
}

void raisethreadpriority() {
  const int saved = errno;
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -5);
  errno = saved;
}

namespace {

// ---- the dispatcher's steps ---------------------------------------------------

// What a running dispatcher holds: the instance lock, the control socket
// and the socket's path.
struct dispatchhold {
  int lockfd = -1;
  int listener = -1;
  std::string control;
};

// The process becomes the service: its own children are no services, and a
// starter that gave up waiting must not take the service down with SIGPIPE
// when the ready byte is written (Windows knows no such signal).
void becomeservice(int ready) {
  ::unsetenv(launchmarker);
  ::signal(SIGPIPE, SIG_IGN);
  ::fcntl(ready, F_SETFD, FD_CLOEXEC);
}

// The process's one dispatcher takes the launched service's name:
// VQ_ERROR_SERVICE_ALREADY_RUNNING when it has one already.
uint32_t takename(const std::string& launched) {
  dispatcherstate& d = dispatcher();
  std::lock_guard<std::mutex> g(d.lock);
  if (!d.name.empty()) return VQ_ERROR_SERVICE_ALREADY_RUNNING;
  d.name = launched;
  d.thread = std::this_thread::get_id();
  return 0;
}

// The instance lock, held while the service runs: VQ_ERROR_ACCESS_DENIED when
// its file cannot be opened, VQ_ERROR_SERVICE_ALREADY_RUNNING when another
// instance holds it.
uint32_t lockinstance(const std::string& launched, dispatchhold& h) {
  const int fd = ::open(lockpath(launched).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return VQ_ERROR_ACCESS_DENIED;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return VQ_ERROR_SERVICE_ALREADY_RUNNING;
  }
  h.lockfd = fd;
  return 0;
}

// The control socket, for its owner alone: VQ_ERROR_FILENAME_EXCED_RANGE when
// its path does not fit a socket address, VQ_ERROR_ACCESS_DENIED when it
// cannot be made.
uint32_t opencontrol(const std::string& launched, dispatchhold& h) {
  h.control = controlpath(launched);
  sockaddr_un addr;
  if (!socketaddress(h.control, addr)) return VQ_ERROR_FILENAME_EXCED_RANGE;
  // Holding the lock, whatever socket is there was left by a dead instance.
  ::unlink(h.control.c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const mode_t oldmask = ::umask(0077);
  const bool bound = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(oldmask);
  if (!bound || ::chmod(h.control.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
    if (listener >= 0) ::close(listener);
    return VQ_ERROR_ACCESS_DENIED;
  }
  h.listener = listener;
  return 0;
}

// The pipe that wakes the dispatcher's loop: VQ_ERROR_NOT_ENOUGH_MEMORY when
// it cannot be made.
uint32_t openwake() {
  int wakefds[2];
  if (::pipe2(wakefds, O_CLOEXEC | O_NONBLOCK) != 0) return VQ_ERROR_NOT_ENOUGH_MEMORY;
  dispatcherstate& d = dispatcher();
  d.wakeread = wakefds[0];
  d.wakewrite = wakefds[1];
  return 0;
}

// The dispatcher set up step by step: 0, or the code of the step that
// failed, with what was held given back (the name stays taken).
uint32_t setupdispatcher(const std::string& launched, dispatchhold& h) {
  uint32_t code = takename(launched);
  if (code == 0) code = lockinstance(launched, h);
  if (code == 0) code = opencontrol(launched, h);
  if (code == 0) code = openwake();
  if (code != 0) {
    if (h.listener >= 0) ::close(h.listener);
    if (h.lockfd >= 0) ::close(h.lockfd);
  }
  return code;
}

// Start pending in the status file, controls taken from the process's own
// user (and root), and SIGTERM taken as a shutdown.
void announcestart(const std::string& launched) {
  dispatcherstate& d = dispatcher();
  owneruid = ::geteuid();
  {
    std::lock_guard<std::mutex> g(d.lock);
    d.status = servicestatus{};
    d.status.servicetype = serviceownprocess;
    d.status.currentstate = service_startpending;
    writefileatomic(statuspath(launched), statustext(d.status, ::getpid()), false);
  }
  wakefd = d.wakewrite;
  struct sigaction sa {};
  sa.sa_handler = onsigterm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
}

// The service's main on a thread of its own, with the service's name as its
// one argument; its return wakes the dispatcher.
void startservicemain(const std::string& launched, servicemainfunction servicemain) {
  static std::string mainname;
  mainname = launched;
  static char* mainargv[2] = {nullptr, nullptr};
  mainargv[0] = const_cast<char*>(mainname.c_str());
  std::thread([servicemain] {
    servicemain(1, mainargv);
    dispatcher().mainended = true;
    wake();
  }).detach();
}

// Answers controls until the service reports stopped or its main returns;
// a SIGTERM reaches the service as a shutdown once it takes one.
void servecontrols(int listener) {
  dispatcherstate& d = dispatcher();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(d.lock);
      if (d.stopped) break;
    }
    if (d.mainended) break;
    if (shutdownrequested) delivershutdown();
    pollfd p[2] = {{listener, POLLIN, 0}, {d.wakeread, POLLIN, 0}};
    const int r = ::poll(p, 2, -1);
    if (r < 0) continue;
    if (p[1].revents & POLLIN) {
      char buf[64];
      while (::read(d.wakeread, buf, sizeof buf) > 0) {
      }
    }
    if (p[0].revents & POLLIN) {
      const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn >= 0) {
        answercontrol(conn);
        ::close(conn);
      }
    }
  }
}

// The dispatcher's end: the control socket goes, a service deleted while it
// ran takes its files, and the instance lock is let go last.
void enddispatcher(const std::string& launched, const dispatchhold& h) {
  ::close(h.listener);
  ::unlink(h.control.c_str());
  removeifmarked(launched);
  ::close(h.lockfd);
}

}  // namespace

uint32_t startservicedispatcher(const std::string& name, servicemainfunction servicemain) {
  (void)name;
  int ready = -1;
  std::string token, launched;
  if (!launchedas(ready, token, launched) || servicemain == nullptr || !claimlaunch(ready, token, launched))
    return result(VQ_ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  becomeservice(ready);
  dispatchhold h;
  if (const uint32_t code = setupdispatcher(launched, h)) {
    sendready(ready, code);
    return result(code);
  }
  announcestart(launched);
  sendready(ready, 0);
  startservicemain(launched, servicemain);
  servecontrols(h.listener);
  enddispatcher(launched, h);
  return result(0);
}

uint32_t registerservicectrlhandler(const std::string& name, servicecontrolhandler handler) {
  if (!validname(name)) return result(VQ_ERROR_INVALID_NAME);
  dispatcherstate& d = dispatcher();
  std::lock_guard<std::mutex> g(d.lock);
  if (d.name.empty() || d.name != name || handler == nullptr) return result(VQ_ERROR_SERVICE_DOES_NOT_EXIST);
  d.handler = handler;
  return result(0);
}

uint32_t setservicestatus(const servicestatus& status) {
  dispatcherstate& d = dispatcher();
  {
    std::lock_guard<std::mutex> g(d.lock);
    if (d.handler == nullptr) return result(VQ_ERROR_INVALID_HANDLE);
    if (d.stopped) return result(0);  // nothing is reported after stopped
    servicestatus next = status;
    next.servicetype = serviceownprocess;
    // An unchanged status (the answer to an interrogate) is on disk already.
    const bool changed = std::memcmp(&next, &d.status, sizeof next) != 0;
    d.status = next;
    if (changed) writefileatomic(statuspath(d.name), statustext(d.status, ::getpid()), false);
    if (status.currentstate == service_stopped) {
      d.stopped = true;
      // Controls from now on find no socket; the lock goes with the process.
      ::unlink(controlpath(d.name).c_str());
      removeifmarked(d.name);
    }
  }
  wake();
  return result(0);
}

}  // namespace vqplat
