// Runs a console tool as a child process with its standard input taken from
// a text, and gives back what it wrote to standard output and its exit code
// (the 8-bit status a shell sees).
#pragma once

#include <fcntl.h>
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

inline Result run(const std::string& program, const std::vector<std::string>& args, const std::string& input = "") {
  const std::string in = vqtest::rootpath("tool.in"), out = vqtest::rootpath("tool.out");
  vqtest::writefile(in, input);
  const pid_t pid = fork();
  if (pid == 0) {
    int i = open(in.c_str(), O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open("/dev/null", O_WRONLY);
    if (i < 0 || o < 0 || e < 0) _exit(126);
    dup2(i, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  Result r;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.code = WEXITSTATUS(status);
  r.out = vqtest::readfile(out);
  return r;
}

}  // namespace tooltest
