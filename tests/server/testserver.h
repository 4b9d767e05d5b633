// Client-side helper for tests: starts the loopback test server
// (tests/server/vqtestserver.py) on a free port, talks to its control port,
// and stops it by its PID.
#pragma once

#include <string>
#include <vector>

#include "tests/support/vqtest.h"

namespace vqtest {

// One request as the server received it.
struct Received {
  int conn;             // connection number, 1 for the first connection
  int code;             // function code
  std::string payload;  // payload bytes
};

class Testserver {
 public:
  // Starts the server with a fixture file (the default fixture when empty).
  explicit Testserver(const std::string& fixture = "");
  ~Testserver();
  Testserver(const Testserver&) = delete;
  Testserver& operator=(const Testserver&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  int pid() const { return pid_; }

  // Sends one control command (see tests/server/README.md) and returns its
  // one-line answer ("ok" for most).
  std::string command(const std::string& line);

  // Every request received so far, in order.
  std::vector<Received> received();
  // The requests of one function code.
  std::vector<Received> received(int code);

  // Shortcuts: "fault <json>", "nofaults", "set <json>", "clear".
  void fault(const std::string& json) { command("fault " + json); }
  void set(const std::string& json) { command("set " + json); }
  void clear() { command("clear"); }

  // Stops the server (SIGTERM to its PID, then waits for it).
  void stop();

 private:
  int pid_ = -1;
  int port_ = 0;
  int control_ = 0;
  int sock_ = -1;
  std::string buffered_;
  std::string readline();
};

// Writes the client's configuration for a server on 127.0.0.1:port:
// VQPC.INI with VQHOME C:\VQPC, and VQHOME\dat\vqlogin.ini naming the server
// (VQ1 with the port) with the given TIMEOUT and WRITETIMEOUT.
void writeclientconfig(int port, int timeout = 10, int writetimeout = 3);

}  // namespace vqtest
