// Runs a console tool as a child process with its standard input taken from
// a text, and gives back what it wrote to standard output and its exit code
// (the 8-bit status a shell sees).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/vqtest.h"

namespace tooltest {

struct Result {
  int code = -1;  // exit status 0 to 255; -1 when it did not exit normally
  std::string out;
};

// In the child: standard input and output from the two descriptors,
// standard error thrown away, then the program; never returns.
[[noreturn]] inline void exectool(const std::string& program, const std::vector<std::string>& args, int in, int out) {
  int e = open("/dev/null", O_WRONLY);
  if (in < 0 || out < 0 || e < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(e, 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

inline Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
  const std::string in = vqtest::rootpath("tool.in"), out = vqtest::rootpath("tool.out");
  vqtest::writefile(in, input);
  const pid_t pid = fork();
  if (pid == 0)
    exectool(program, args, open(in.c_str(), O_RDONLY), open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  Result r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = vqtest::readfile(out);
  return r;
}

// A tool run as a dialogue through two pipes: the test reads what the tool
// has written before it answers, as a person at a terminal (or a driving
// program) does, so a prompt held back in the tool's output buffer is never
// seen and the dialogue stalls.
class Dialogue {
 public:
  Dialogue(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(in[1]);
      close(out[0]);
      exectool(program, args, in[0], out[1]);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Dialogue() { finish(); }

  // Waits until the output read so far ends with `text` (at most 20 s
  // without new output): true when it does. The output is kept in seen().
  bool expect(const std::string& text) {
    for (;;) {
      if (seen_.size() >= text.size() && seen_.compare(seen_.size() - text.size(), text.size(), text) == 0) return true;
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 20000) <= 0) return false;
      char b[4096];
      const ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return false;
      seen_.append(b, static_cast<size_t>(n));
    }
  }
  void send(const std::string& text) {
    if (to_ >= 0 && write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      close(to_);
      to_ = -1;
    }
  }
  // Closes standard input and waits for the exit: the 8-bit status, -1 when
  // the tool did not exit normally.
  int finish() {
    if (pid_ <= 0) return -1;
    if (to_ >= 0) close(to_);
    to_ = -1;
    char b[4096];
    ssize_t n;
    while ((n = read(from_, b, sizeof b)) > 0) seen_.append(b, static_cast<size_t>(n));
    close(from_);
    int status = 0;
    const bool done = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return done && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string seen_;
};

}  // namespace tooltest
