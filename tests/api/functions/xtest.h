// The fixture of the typed-function tests: the loopback server with the
// typed fixture (tests/server/typed_fixture.json), announcing a new server
// (major 3, build "353"), an old one (major 2) or a major-3 server of build
// "352", and a connected client in UTC.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "api/functions/vqtm.h"
#include "api/runtime/apicomm.h"
#include "tests/server/testserver.h"

namespace xtest {

enum Generation { newserver, oldserver, build352 };

inline const char* name(Generation g) { return g == newserver ? "New" : g == oldserver ? "Old" : "Build352"; }

inline std::string fixture() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("/tests/")) + "/tests/server/typed_fixture.json";
}

// The server's announcement of a generation.
inline std::string announcement(Generation g) {
  switch (g) {
    case oldserver: return R"({"serverversion": {"id": 7, "name": "oldsrv", "version": "V2.5.0", "build": "251"}})";
    case build352: return R"({"serverversion": {"id": 7, "name": "testsrv", "version": "V3.4.0", "build": "352"}})";
    default: return R"({"serverversion": {"id": 7, "name": "testsrv", "version": "V3.4.1", "build": "353"}})";
  }
}

inline void useutc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

struct Typed : ::testing::Test {
  vqtest::Testserver server{fixture()};
  void connect(Generation g) {
    useutc();
    ASSERT_TRUE(server.started());
    server.set(announcement(g));
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqconnect("xtest"), 0);
    server.clear();
  }
  // Requests of the extended protocol (codes 24 and 25) sent since the
  // last clear.
  size_t extendedrequests() { return server.received(24).size() + server.received(25).size(); }
};

struct TypedBoth : Typed, ::testing::WithParamInterface<Generation> {
  void SetUp() override { connect(GetParam()); }
};

// The UTC seconds of a calendar record.
inline double utcof(VQtimestruct ts) { return vqtm_getutctime(&ts); }

}  // namespace xtest
