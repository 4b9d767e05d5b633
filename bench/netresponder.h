// A minimal loopback responder for benchmarks of the request path: one
// thread that accepts connections and answers every classic request with a
// fixed reply, as fast as it can. It answers the connect sequence (the
// handshake, the server time and the server-version request) so that the
// client's own connect works against it; every other code gets the snapshot
// reply of one point (code 8, 32-bit status layout, 28 bytes), but a
// snapshot put (code 5), which gets one error entry (0) per record, a point
// record request (code 3), which gets the 534-byte record of the point asked
// (tag and long tag "TANK1"), and a tag look-up (code 7), which gets point 1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <cstring>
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
  for (const char* d : {"", "/windows", "/drive_c", "/drive_c/VQPC", "/drive_c/VQPC/dat"}) mkdir((r + d).c_str(), 0777);
  std::ofstream(r + "/windows/VQPC.INI") << "[VQPC]\r\nVQHOME=C:\\VQPC\r\n";
  std::ofstream(r + "/drive_c/VQPC/dat/vqlogin.ini")
      << "[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1," << port << "\r\n";
}

// A raw socket to 127.0.0.1:port without send delay, or -1.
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

// Reads exactly want bytes; false when the connection ended first.
inline bool readreply(int fd, char* buf, size_t want) {
  size_t got = 0;
  while (got < want) {
    ssize_t r = ::recv(fd, buf + got, want - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

class Responder {
 public:
  Responder() {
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

  // Snapshot records (code 5) received so far, over all connections.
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

 private:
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

  static std::string frame(int16_t code, const std::string& payload) {
    std::string m(4, '\0');
    const int16_t len = static_cast<int16_t>(payload.size());
    std::memcpy(&m[0], &code, 2);
    std::memcpy(&m[2], &len, 2);
    return m + payload;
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
