/*
 * Runs the Python test server as a child process and drives it over a loopback control connection.
 * The constructor forks, waits for the line that names both ports, and connects to the control
 * port. Commands and their answers then travel as lines over that socket, and bytes received past
 * a line wait in buffered_ for the next read. stop ends the connection and the child, and the
 * destructor calls it.
 */
#include "tests/server/testserver.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/vqtest.h"

#ifndef VQ_TESTSERVER_DIR
#error "VQ_TESTSERVER_DIR names the directory of vqtestserver.py"
#endif

namespace vqtest {

Testserver::Testserver(const std::string& fixture) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string dir = VQ_TESTSERVER_DIR;
  const std::string script = dir + "/vqtestserver.py";
  const std::string fix = fixture.empty() ? dir + "/fixture.json" : fixture;
  // Taken before the fork, so that it is this process's id and not the child's.
  const std::string parent = std::to_string(getpid());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("python3", "python3", script.c_str(), "--fixture", fix.c_str(), "--parent", parent.c_str(),
           static_cast<char*>(nullptr));
    // _exit, because exit would run the test program's exit handlers and flush its buffers a
    // second time.
    _exit(127);
  }
  // With this end left open, the read below would never see the end of the pipe if the child died
  // before its line.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  pid_ = pid;
  std::string line;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (std::sscanf(line.c_str(), "PORT %d CONTROL %d", &port_, &control_) != 2) {
    // sscanf may have filled port_ alone; back at 0, started() reports false.
    port_ = 0;
    stop();
    return;
  }
  sock_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(control_));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(sock_);
    sock_ = -1;
  }
}

Testserver::~Testserver() { stop(); }

void Testserver::stop() {
  if (sock_ >= 0) {
    close(sock_);
    // Both members are reset, so that the destructor can follow an explicit stop.
    sock_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string Testserver::readline() {
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    ssize_t n = recv(sock_, buf, sizeof buf, 0);
    if (n <= 0) return "";
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

std::string Testserver::command(const std::string& line) {
  if (sock_ < 0) return "";
  std::string l = line + "\n";
  // MSG_NOSIGNAL turns a write to a dead server into an error instead of a SIGPIPE.
  if (send(sock_, l.data(), l.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(l.size())) return "";
  return readline();
}

std::vector<Received> Testserver::received() {
  std::vector<Received> out;
  std::string line = command("received");
  while (!line.empty() && line != ".") {
    Received r{};
    char hexbuf[8200] = "";
    // Two fields are enough: a request without payload has no hex text.
    if (std::sscanf(line.c_str(), "%d %d %8199s", &r.conn, &r.code, hexbuf) >= 2) {
      r.payload = unhex(hexbuf);
      out.push_back(r);
    }
    line = readline();
  }
  return out;
}

std::vector<Received> Testserver::received(int code) {
  std::vector<Received> out;
  for (const Received& r : received())
    if (r.code == code) out.push_back(r);
  return out;
}

void writeclientconfig(int port, int timeout, int writetimeout) {
  writefile(rootpath("windows/VQPC.INI"), "[VQPC]\r\nVQHOME=C:\\VQPC\r\n");
  writefile(rootpath("drive_c/VQPC/dat/vqlogin.ini"),
            "[DEFAULTS]\r\nVQSERVER=127.0.0.1\r\n[VQNodeIdentifiers]\r\nVQ1=127.0.0.1,1," + std::to_string(port) +
                "\r\n[NETWORK]\r\nTIMEOUT=" + std::to_string(timeout) +
                "\r\nWRITETIMEOUT=" + std::to_string(writetimeout) + "\r\n");
}

}  // namespace vqtest
