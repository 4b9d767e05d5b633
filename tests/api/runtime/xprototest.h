// The fixture of the extended-protocol tests: a loopback server and a
// connected client.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "api/runtime/apicomm.h"
#include "tests/server/testserver.h"
#include "tests/support/vqtest.h"

namespace xprototest {

using vqtest::le32;

struct Xproto : ::testing::Test {
  vqtest::Testserver server;
  void SetUp() override {
    ASSERT_TRUE(server.started());
    vqtest::writeclientconfig(server.port(), 5, 3);
    ASSERT_EQ(vqconnect("xtest"), 0);
    server.clear();
  }
};

}  // namespace xprototest
