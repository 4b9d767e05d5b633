// A minimal loopback responder for benchmarks of the request path: one
// thread that accepts connections and answers every classic request with a
// fixed reply, as fast as it can. It answers the connect sequence (the
// handshake, the server time and the server-version request) so that the
// client's own connect works against it; every other code gets the snapshot
// reply of one point (code 8, 32-bit status layout, 28 bytes), but a
// snapshot put (code 5), which gets one error entry (0) per record, a point
// record request (code 3), which gets the 534-byte record of the point asked
// (tag and long tag "TANK1"), and a tag look-up (code 7), which gets point 1.
//
// A responder made as a server of major version 3 also answers the
// server-version request with version "V3.4.1", build "353", a snapshot
// read (code 8) with one record per point asked, and the typed snapshot
// read (extended type 25) with one Float32 event per point, in pages of
// xpagesize items (the rest fetched with code 24), and event sends (code 25
// of type 24 or 28) with a status 0 per event; their events count as
// records.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vqbench {

// The client's configuration for a server on 127.0.0.1:port in the machine
// root of the benchmark run.
inline void writeclientconfig(int port) {
  const char* root = std::getenv("VQ_SYSROOT");
  std::string r = root ? root : "/tmp/vqbench";
  // The root's parents too: a run of a few benchmarks may not have made them.
  std::error_code ec;
  for (const char* d : {"/windows", "/drive_c/VQPC/dat"}) std::filesystem::create_directories(r + d, ec);
  std::ofstream(r + "/windows/VQPC.INI") << "[VQPC]\r\nVQHOME=C:\\VQPC\r\n";
  std::ofstream(r + "/drive_c/VQPC/dat/vqlogin.ini")
      << "[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1," << port << "\r\n";
}

// A raw client socket to 127.0.0.1:port without delay; -1 when it cannot
// connect.
inline int rawconnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads exactly want bytes; false when the peer closed first.
inline bool readreply(int fd, char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::recv(fd, buf + got, want - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Reads one whole data reply: its first message and the code-28 messages
// up to its announced total.
inline bool readxreply(int fd, std::string& buf) {
  auto readn = [&](size_t n) {
    buf.resize(n);
    return readreply(fd, &buf[0], n);
  };
  if (!readn(4)) return false;
  int16_t len;
  std::memcpy(&len, &buf[2], 2);
  if (!readn(size_t(len))) return false;
  int32_t total;
  std::memcpy(&total, &buf[0], 4);
  int32_t have = len - 8;
  while (have < total) {
    if (!readn(4)) return false;
    std::memcpy(&len, &buf[2], 2);
    if (!readn(size_t(len))) return false;
    have += len;
  }
  return true;
}

// The bytes of an extended request of code 25 as the client sends it: the
// first message with the sub-header (type, argument, total length, extra 0)
// and up to 4076 data bytes, then code-28 messages of up to 4092 bytes.
inline std::string xrequest(int32_t type, int32_t argument, const std::string& data) {
  auto message = [](int16_t code, const std::string& payload) {
    std::string m(4, '\0');
    const int16_t len = static_cast<int16_t>(payload.size());
    std::memcpy(&m[0], &code, 2);
    std::memcpy(&m[2], &len, 2);
    return m + payload;
  };
  std::string head(16, '\0');
  const int32_t total = static_cast<int32_t>(data.size()), extra = 0;
  std::memcpy(&head[0], &type, 4);
  std::memcpy(&head[4], &argument, 4);
  std::memcpy(&head[8], &total, 4);
  std::memcpy(&head[12], &extra, 4);
  const size_t first = 4076;
  std::string request = message(25, head + data.substr(0, first));
  for (size_t at = first; at < data.size(); at += 4092) request += message(28, data.substr(at, 4092));
  return request;
}

class Responder {
 public:
  static constexpr int32_t xpagesize = 250;

  explicit Responder(int major = 2) : major_(major) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Responder() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
    for (int c : clients_) ::close(c);
  }
  int port() const { return port_; }

  // Snapshot records (code 5) and events received so far, over all
  // connections.
  int64_t records() {
    std::lock_guard<std::mutex> g(countlock_);
    return records_;
  }
  // Waits until at least `target` records have been received: false when
  // the limit passed first.
  bool waitrecords(int64_t target, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(countlock_);
    wanted_ = target;
    const bool reached = counted_.wait_for(g, limit, [&] { return records_ >= target; });
    wanted_ = -1;
    return reached;
  }

  // The point record reply (code 3) of a point: its number, a descriptor,
  // and "TANK1" as its long tag and tag, at their wire offsets.
  static std::string pointrecordreply(int32_t point) {
    std::string r(4 + 534, '\0');
    const int16_t code = 0, len = 534;
    std::memcpy(&r[0], &code, 2);
    std::memcpy(&r[2], &len, 2);
    std::memcpy(&r[4 + 0], &point, 4);
    std::memcpy(&r[4 + 4], &point, 4);
    std::memcpy(&r[4 + 26], "Benchmark point", 15);
    std::memcpy(&r[4 + 322], "TANK1", 5);
    std::memcpy(&r[4 + 522], "TANK1", 5);
    return r;
  }

  // The snapshot reply every request of another code gets.
  static std::string snapshotreply() {
    std::string r(28, '\0');
    const int16_t code = 0, len = 24;
    const int32_t count = 1, point = 1, status = 0, time = 900000000, error = 0;
    std::memcpy(&r[0], &code, 2);
    std::memcpy(&r[2], &len, 2);
    std::memcpy(&r[4], &count, 4);
    std::memcpy(&r[8], &point, 4);
    r[12] = 0x80;  // VAX 1.0
    r[13] = 0x40;
    std::memcpy(&r[16], &status, 4);
    std::memcpy(&r[20], &time, 4);
    std::memcpy(&r[24], &error, 4);
    return r;
  }

  // Answers a request before the responder's own answers when it returns
  // true; set it before the first connection.
  std::function<bool(int fd, int16_t code, const char* buf, int16_t len)> hook;

  // One classic message.
  static std::string frame(int16_t code, const std::string& payload) {
    std::string m(4, '\0');
    const int16_t len = static_cast<int16_t>(payload.size());
    std::memcpy(&m[0], &code, 2);
    std::memcpy(&m[2], &len, 2);
    return m + payload;
  }

  // A data reply: int32 total length and extra, the data, then code-28
  // messages with the rest.
  static bool sendxreply(int fd, const std::string& data, int32_t extra = 0) {
    std::string head(8, '\0');
    const int32_t total = static_cast<int32_t>(data.size());
    std::memcpy(&head[0], &total, 4);
    std::memcpy(&head[4], &extra, 4);
    size_t first = std::min<size_t>(data.size(), 4092 - 8);
    std::string out = frame(0, head + data.substr(0, first));
    for (size_t at = first; at < data.size(); at += 4092) out += frame(28, data.substr(at, 4092));
    return ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }

 private:
  int major_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> clients_;
  std::vector<std::thread> servers_;
  std::mutex countlock_;
  std::condition_variable counted_;
  int64_t records_ = 0;
  int64_t wanted_ = -1;  // the target of the waiter, -1 without one

  void count(int32_t n) {
    {
      std::lock_guard<std::mutex> g(countlock_);
      records_ += n;
      // Only the record that completes a wait wakes the waiter: a wake-up
      // per message would slow every exchange that is being measured.
      if (wanted_ < 0 || records_ < wanted_) return;
    }
    counted_.notify_all();
  }

  static bool readn(int fd, char* p, size_t n) {
    while (n) {
      ssize_t r = ::recv(fd, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  void serve(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string snapshot = snapshotreply();
    char buf[4096];
    for (;;) {
      if (!readn(fd, buf, 4)) return;
      int16_t code, len;
      std::memcpy(&code, buf, 2);
      std::memcpy(&len, buf + 2, 2);
      if (len < 0 || !readn(fd, buf + 4, static_cast<size_t>(len))) return;
      std::string reply;
      if (hook && hook(fd, code, buf, len)) continue;
      if (major_ >= 3 && extended(fd, code, buf, len)) continue;
      if (code == 6) {
        reply = frame(0, "00011008");
      } else if (code == 19) {
        reply = frame(0, std::string(8, '\0'));
      } else if (code == 5 && len >= 4) {
        // A snapshot put: one int32 error (0) per record.
        int32_t n;
        std::memcpy(&n, buf + 4, 4);
        if (n < 0 || n > 255) n = 0;
        reply = frame(0, std::string(4 * static_cast<size_t>(n), '\0'));
        count(n);
      } else if (code == 3 && len >= 4) {
        int32_t point;
        std::memcpy(&point, buf + 4, 4);
        reply = pointrecordreply(point);
      } else if (code == 7) {
        reply = frame(0, std::string("\x01\0\0\0", 4));
      } else if (code == 24) {
        reply = frame(-1000, "");
      } else if (code == 9) {
        continue;
      } else {
        reply = snapshot;
      }
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
    }
  }

  // ---- the requests of a major-3 server ----------------------------------------

  static void putbe32(std::string& s, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    s.append(b, 4);
  }
  static uint32_t getbe32(const char* p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
  }
  static void putstring(std::string& s, const std::string& text) {
    s += char(text.size());
    s += text;
  }

  // The items of page `page` of a type-25 reply for `points`.
  static std::string snapshotpage(const std::vector<int32_t>& points, int32_t page) {
    std::string s;
    const size_t from = size_t(page) * xpagesize;
    const size_t to = std::min(points.size(), from + xpagesize);
    putbe32(s, uint32_t(to > from ? to - from : 0));
    for (size_t i = from; i < to; ++i) {
      putbe32(s, 900000000);  // time: seconds, fraction
      putbe32(s, 0);
      s += char(12);  // Float32, good
      putbe32(s, 0x80000000u);
      float f = 1.0f;
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      putbe32(s, bits);
    }
    return s;
  }

  // Answers the requests a major-3 server adds; false for the others.
  bool extended(int fd, int16_t code, char* buf, int16_t len) {
    thread_local std::vector<int32_t> points;
    thread_local std::string pending;
    thread_local int32_t pendingtotal = -1;
    thread_local int32_t pendingtype = 0;
    thread_local int32_t pendingcount = 0;
    if (code == 8 && len >= 4) {
      int32_t n;
      std::memcpy(&n, buf + 4, 4);
      if (n < 0 || 4 + 4 * n > len) n = 0;
      std::string payload(4 + 20 * size_t(n), '\0');
      std::memcpy(&payload[0], &n, 4);
      for (int32_t k = 0; k < n; ++k) {
        char* r = &payload[4 + 20 * size_t(k)];
        std::memcpy(r, buf + 8 + 4 * k, 4);
        r[4] = char(0x80);  // VAX 1.0
        r[5] = 0x40;
        const int32_t time = 900000000;
        std::memcpy(r + 12, &time, 4);
      }
      const std::string m = frame(0, payload);
      ::send(fd, m.data(), m.size(), MSG_NOSIGNAL);
      return true;
    }
    if (code == 24 && len >= 12) {
      int32_t type, arg, extra;
      std::memcpy(&type, buf + 4, 4);
      std::memcpy(&arg, buf + 8, 4);
      std::memcpy(&extra, buf + 12, 4);
      if (type == 22) {
        std::string body;
        putbe32(body, 7);
        putstring(body, "bench");
        putstring(body, "V3.4.1");
        putstring(body, "353");
        sendxreply(fd, body);
        return true;
      }
      if (type == 25) {
        sendxreply(fd, snapshotpage(points, extra));
        return true;
      }
      return false;
    }
    if ((code == 25 && len >= 16) || (code == 28 && pendingtotal >= 0)) {
      if (code == 25) {
        std::memcpy(&pendingtype, buf + 4, 4);
        if (pendingtype != 25 && pendingtype != 24 && pendingtype != 28) return false;
        std::memcpy(&pendingcount, buf + 8, 4);
        std::memcpy(&pendingtotal, buf + 12, 4);
        pending.assign(buf + 20, size_t(len) - 16);
      } else {
        pending.append(buf + 4, size_t(len));
      }
      if (static_cast<int32_t>(pending.size()) < pendingtotal) return true;
      pendingtotal = -1;
      if (pendingtype != 25) {
        // Events (type 24, or 28 with a put mode): one status 0 each.
        const int32_t n = pendingcount < 0 ? 0 : pendingcount;
        sendxreply(fd, std::string(4 * size_t(n), '\0'));
        count(n);
        return true;
      }
      points.clear();
      for (size_t at = 0; at + 4 <= pending.size(); at += 4) points.push_back(int32_t(getbe32(&pending[at])));
      std::string body;
      putbe32(body, uint32_t(points.size()));
      body += snapshotpage(points, 0);
      sendxreply(fd, body);
      return true;
    }
    return false;
  }

  void run() {
    for (;;) {
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) break;
      clients_.push_back(c);
      servers_.emplace_back([this, c] { serve(c); });
    }
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : servers_) t.join();
  }
};

}  // namespace vqbench
