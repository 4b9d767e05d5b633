// The console side of the service host: the service actions of a service
// program's own command line (install, remove, start, stop, query, pause,
// continue, help) on the service of the program's name.
#pragma once

#include <cstdint>

#include "classes/vqstring.h"
#include "platform/service.h"

// The exit code both service programs give a command's result: 0 for the
// actions done (1, 3, 5, 7, 9), 1 for those failed (2, 4, 6, 8, 10, 12);
// -1 for the results each program handles itself (0 its own options, 11
// its usage after the processor's, the rest in its own words).
int hostedexitcode(int32_t result);

class VQsvcstatus {
 public:
  explicit VQsvcstatus(bool echo);
  ~VQsvcstatus();
  VQsvcstatus(const VQsvcstatus&) = delete;
  VQsvcstatus& operator=(const VQsvcstatus&) = delete;

  // Runs the action the command line names. Results: 0 no action, 1/2
  // install, 3/4 remove, 5/6 start, 7/8 stop, 9/10 query, 11 help, 12 the
  // service manager or the service cannot be opened, 13/14 pause, 15/16
  // continue (odd: done, even: failed).
  int32_t servicecommand(int argc, char** argv);

  static VQstring statename(const vqplat::servicestatus& status);
  static VQstring scmerrortext(uint32_t code);

  // Where the processor waits between controls and polls (milliseconds);
  // tests replace it so that they need not wait.
  static void (*sleepms)(uint32_t milliseconds);

  bool echo;
  VQstring message;

 private:
  int32_t install(int argc, char** argv);
  int32_t remove();
  int32_t start();
  int32_t stop();
  int32_t query();
  int32_t pause();
  int32_t resume();
  // The controls of stop, pause and continue, then the polling until the
  // wanted state; true when it was reached.
  bool control(uint32_t code, uint32_t wanted, uint32_t stateafterfailure, const char* retrytext,
               const char* progresstext);
  bool openfailed(bool withperiod);
  void say(const VQstring& text);      // console and collection
  void console(const VQstring& text);  // console only, one line
  void collect(const VQstring& text);  // collection only
  void statuslines(const vqplat::servicestatus& status);
  void usage(const char* program);

  VQstring name_;
  VQstring path_;
  VQstring collected_;
};
